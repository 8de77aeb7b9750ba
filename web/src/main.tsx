import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { FirstPage } from './app/first-page';
import { OverlayView } from './features/overlay/overlay-view';
import './styles/base.css';

const view = new URLSearchParams(window.location.search).get('window') === 'overlay' ? 'overlay' : 'main';

createRoot(document.getElementById('root')!).render(
  <StrictMode>{view === 'overlay' ? <OverlayView /> : <FirstPage />}</StrictMode>,
);
