import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { fakeSettings } from './native/fakeHost';
import { advance, installBridge } from './test/helpers';

describe('first run', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('keeps the wizard usable when the typed connection is refused', async () => {
    const bridge = installBridge({
      commands: {
        sidecar_is_ready: true,
        get_settings: fakeSettings(),
        get_app_state: { validation_status: false, has_bearer_token: false, fax_user: '', selected_fax_numbers: [] },
        initialize_session: () => {
          bridge.emit('auth_state_changed', {
            to: { state: 'failed', reason: 'auth_token_revoked', retries: 0 },
            reason: 'auth_token_revoked',
          });
          return { ok: false, error: 'init failed: http 401: token revoked' };
        },
      },
      sidecar: { reload_config: null, get_version: { version: '3.5.3' }, start_receiver: null },
    });
    render(<App />);
    await advance(0);
    await advance(600);
    fireEvent.change(screen.getByPlaceholderText('201@pharmacy.fax.example.com'), { target: { value: '201@pharmacy.test' } });
    fireEvent.change(screen.getByPlaceholderText('XXXXX-XXXXX'), { target: { value: '1234567890' } });
    act(() => screen.getByRole('button', { name: 'Connect' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('init failed: http 401: token revoked');
    expect(screen.queryByText('Reconnect required')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Connect' })).toBeEnabled();
    act(() => screen.getByRole('button', { name: 'Skip for now' }).click());
    act(() => screen.getByRole('button', { name: 'Skip for now' }).click());
    await advance(0);
    expect(screen.queryByText('Set Up Your Cover Sheet')).not.toBeInTheDocument();
    expect(screen.queryByText('Reconnect required')).not.toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('Reconnect needed');
  });
});
