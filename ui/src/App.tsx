import { AppLayout } from './components/AppLayout';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ToastProvider } from './components/ToastProvider';

export function App() {
  return (
    <ErrorBoundary>
      <ToastProvider>
        {/* The batch-acknowledgement provider of the send panel wraps the layout here once built. */}
        <AppLayout />
      </ToastProvider>
    </ErrorBoundary>
  );
}
