import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

// Replaces the page by a fixed error screen when drawing anything below it throws.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error(error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div style={{ padding: 32, fontFamily: 'monospace', color: '#c00', background: '#fff', minHeight: '100vh' }}>
        <h1>Something went wrong</h1>
        <pre style={{ whiteSpace: 'pre-wrap' }}>{error.message}</pre>
        <pre style={{ whiteSpace: 'pre-wrap', fontSize: 12, color: '#666' }}>{error.stack}</pre>
        <button style={{ marginTop: 16, padding: '8px 16px' }} onClick={() => window.location.reload()}>
          Reload
        </button>
      </div>
    );
  }
}
