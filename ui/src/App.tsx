import { AuthStateProvider } from './auth/AuthStateProvider';
import { ReconnectDialog } from './auth/ReconnectDialog';
import { AppLayout } from './components/AppLayout';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ToastProvider } from './components/ToastProvider';

export function App() {
  return (
    <ErrorBoundary>
      <ToastProvider>
        <AuthStateProvider>
          {/* The batch-acknowledgement provider of the send panel wraps these once built. */}
          <AppLayout />
          <ReconnectDialog />
        </AuthStateProvider>
      </ToastProvider>
    </ErrorBoundary>
  );
}
