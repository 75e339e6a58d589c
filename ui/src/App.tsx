import { AuthStateProvider } from './auth/AuthStateProvider';
import { ReconnectDialog } from './auth/ReconnectDialog';
import { AppLayout } from './components/AppLayout';
import { ErrorBoundary } from './components/ErrorBoundary';
import { ToastProvider } from './components/ToastProvider';
import { BatchAckProvider } from './send/BatchAckProvider';

export function App() {
  return (
    <ErrorBoundary>
      <ToastProvider>
        <AuthStateProvider>
          <BatchAckProvider>
            <AppLayout />
            <ReconnectDialog />
          </BatchAckProvider>
        </AuthStateProvider>
      </ToastProvider>
    </ErrorBoundary>
  );
}
