import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/app-root';
import { ErrorBoundary } from './app/error-boundary';
import { startPage } from './app/page-start';
import { handleExternalLinks } from './lib/external-links';
import './styles/base.css';

startPage();
handleExternalLinks();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ErrorBoundary>
      <AppRoot />
    </ErrorBoundary>
  </StrictMode>,
);
