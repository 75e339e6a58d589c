// Entering the demo from a page that is already connected to its backend.
import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { AuthStateProvider } from '../auth/AuthStateProvider';
import { AppLayout } from '../components/AppLayout';
import { ToastProvider } from '../components/ToastProvider';
import { fakeSettings } from '../native/fakeHost';
import { BatchAckProvider } from '../send/BatchAckProvider';
import { advance, installBridge } from '../test/helpers';

// The mock is fetched on first use; have it in before the fake clock is driven.
beforeAll(async () => {
  await import('./mockBackend');
});
beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

it('reloads the panels from the mock backend when the demo starts on a ready page', async () => {
  // Ready, but no account yet: the real backend has no fax lines to offer.
  installBridge({
    commands: {
      sidecar_is_ready: true,
      get_settings: fakeSettings(),
      get_app_state: { validation_status: false, has_bearer_token: false, all_fax_numbers: [] },
      get_fax_history: { faxes: [], total: 0, page: 1 },
    },
    sidecar: { get_contacts: { contacts: [] } },
  });
  render(
    <ToastProvider>
      <AuthStateProvider>
        <BatchAckProvider>
          <AppLayout />
        </BatchAckProvider>
      </AuthStateProvider>
    </ToastProvider>,
  );
  await advance(0);
  await advance(1000);
  const callerId = () => document.querySelector<HTMLSelectElement>('select[data-tour-id="send-fax-caller-id"]')!;
  expect([...callerId().options].map((o) => o.text)).toEqual(['No numbers available']);

  act(() => screen.getByRole('button', { name: 'Try Demo' }).click());
  await advance(1000);
  expect(screen.getByText('Demo Mode')).toBeInTheDocument();
  expect(callerId().options.length).toBeGreaterThan(0);
  expect([...callerId().options].map((o) => o.text)).not.toContain('No numbers available');
});
