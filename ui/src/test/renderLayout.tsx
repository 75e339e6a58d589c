import { render } from '@testing-library/react';
import { AuthStateProvider } from '../auth/AuthStateProvider';
import { AppLayout } from '../components/AppLayout';
import { ToastProvider } from '../components/ToastProvider';
import { BatchAckProvider } from '../send/BatchAckProvider';

/** The window's layout inside the providers App gives it. */
export function renderLayout() {
  return render(
    <ToastProvider>
      <AuthStateProvider>
        <BatchAckProvider>
          <AppLayout />
        </BatchAckProvider>
      </AuthStateProvider>
    </ToastProvider>,
  );
}
