import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
}

/** Outermost guard: a rendering error anywhere below replaces the page with a recovery screen. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[ErrorBoundary] Uncaught error:', error, info.componentStack);
  }

  handleReset = () => this.setState({ error: null });

  handleReload = () => window.location.reload();

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="flex h-full items-center justify-center bg-background p-6">
        <div className="w-full max-w-md rounded-xl border border-border bg-surface p-6 text-center shadow-lg">
          <h1 className="mb-2 text-xl font-semibold text-text-primary">Something went wrong</h1>
          <p className="mb-4 text-sm text-text-secondary">
            Quorvel encountered an unexpected error. Your faxes and settings are safe.
          </p>
          {error.message && (
            <pre className="mb-4 max-h-32 overflow-y-auto whitespace-pre-wrap break-words rounded bg-background p-2 text-left text-xs text-error">
              {error.message}
            </pre>
          )}
          <div className="flex justify-center gap-3">
            <button
              type="button"
              className="rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-white hover:bg-accent-hover"
              onClick={this.handleReset}
            >
              Try Again
            </button>
            <button
              type="button"
              className="rounded-lg border border-border px-4 py-2 text-sm font-semibold text-text-secondary hover:bg-background"
              onClick={this.handleReload}
            >
              Restart App
            </button>
          </div>
        </div>
      </div>
    );
  }
}
