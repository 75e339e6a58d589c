import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import type { Lifecycle } from '../native/types';
import { advance, installBridge } from '../test/helpers';
import { AuthStateProvider, useAuthState } from './AuthStateProvider';
import { lifecycleDot, lifecycleLabel, needsUserAction } from './lifecycle';
import { ReconnectDialog } from './ReconnectDialog';
import { setSetupWizardOpen } from './setupActivity';

describe('lifecycle rules', () => {
  it.each<[Lifecycle, string, string, boolean]>([
    [{ state: 'uninitialized' }, 'Not connected', 'muted', false],
    [{ state: 'authenticating' }, 'Connecting…', 'warning', false],
    [{ state: 'authenticated' }, 'Connected', 'success', false],
    [{ state: 'refreshing', kind: 'bearer' }, 'Refreshing…', 'warning', false],
    [{ state: 'unknown' }, 'Status unknown', 'muted', false],
    [{ state: 'failed', reason: 'bearer_refresh_failed', retries: 2 }, 'Token refresh failing', 'error', false],
    [{ state: 'failed', reason: 'bearer_refresh_failed', retries: 3 }, 'Token refresh failing', 'error', true],
    [{ state: 'failed', reason: 'network_unreachable', retries: 10 }, 'Offline', 'warning', false],
    [{ state: 'failed', reason: 'qvapi_down', retries: 10 }, 'Server unreachable', 'warning', false],
    [{ state: 'failed', reason: 'auth_token_revoked', retries: 0 }, 'Reconnect needed', 'error', true],
    [{ state: 'failed', reason: 'jwt_expired_reinit_failed', retries: 5 }, 'Sign-in expired', 'error', true],
    [{ state: 'failed', reason: 'unknown', retries: 1 }, 'Connection failed', 'error', false],
    [{ state: 'failed', reason: 'something_new', retries: 0 }, '', 'error', false],
  ])('%j reads %j with a %s dot (user action %j)', (l, label, tone, action) => {
    expect(lifecycleLabel(l)).toBe(label);
    expect(lifecycleDot(l).tone).toBe(tone);
    expect(needsUserAction(l)).toBe(action);
  });
});

function Probe() {
  const s = useAuthState();
  return <pre data-testid="auth">{JSON.stringify(s)}</pre>;
}
const auth = () => JSON.parse(screen.getByTestId('auth').textContent!);

describe('AuthStateProvider', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ validation_status: true, has_bearer_token: true }, 'authenticated'],
    [{ validation_status: true, has_bearer_token: false }, 'authenticating'],
    [{ validation_status: false, has_bearer_token: true }, 'uninitialized'],
    [reject('boom'), 'unknown'],
  ])('starts from get_app_state %j as %s', async (answer, state) => {
    installBridge({ commands: { get_app_state: answer } });
    render(
      <AuthStateProvider>
        <Probe />
      </AuthStateProvider>,
    );
    await advance(0);
    expect(auth().lifecycle).toEqual({ state });
  });

  it('follows auth_state_changed, recomputing the action flag from the lifecycle', async () => {
    const bridge = installBridge({ commands: { get_app_state: { validation_status: true, has_bearer_token: true } } });
    render(
      <AuthStateProvider>
        <Probe />
      </AuthStateProvider>,
    );
    await advance(0);
    bridge.emit('auth_state_changed', {
      from: 'Authenticated',
      to: { state: 'failed', reason: 'auth_token_revoked', since: '2026-01-05T10:00:00Z', retries: 0 },
      reason: 'auth_token_revoked',
      user_action_required: false,
    });
    await advance(0);
    expect(auth()).toMatchObject({
      isAuthenticated: false,
      userActionRequired: true,
      lastTransitionReason: 'auth_token_revoked',
    });
    bridge.emit('auth_state_changed', { to: { state: 'refreshing', kind: 'both' }, reason: '' });
    await advance(0);
    expect(auth()).toMatchObject({ isAuthenticated: true, userActionRequired: false, lastTransitionReason: 'auth_token_revoked' });
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useAuthState())).toThrow('useAuthState must be used within AuthStateProvider');
  });
});

describe('ReconnectDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    setSetupWizardOpen(false);
    vi.useRealTimers();
  });

  async function setup(lifecycle: Lifecycle, init: Record<string, unknown> = {}) {
    const bridge = installBridge({
      commands: {
        get_app_state: { validation_status: true, has_bearer_token: true, fax_user: '201@pharmacy.test' },
        initialize_session: { ok: true },
        ...init,
      },
      sidecar: { reload_config: null },
    });
    render(
      <AuthStateProvider>
        <ReconnectDialog />
      </AuthStateProvider>,
    );
    await advance(0);
    bridge.emit('auth_state_changed', { to: lifecycle, reason: lifecycle.reason ?? '' });
    await advance(0);
    return bridge;
  }

  it('opens at once for a revoked token, with the revoked explanation', async () => {
    await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 });
    const dialog = screen.getByRole('dialog', { name: 'Reconnect required' });
    expect(dialog).toHaveTextContent(/Reconnect needed\. Your authentication token is no longer valid\./);
    expect(screen.getByDisplayValue('201@pharmacy.test')).toHaveAttribute('readonly');
    expect(screen.getByPlaceholderText('Paste new token')).toHaveFocus();
  });

  it('explains a stale connection after three failed refreshes, and stays away before', async () => {
    const bridge = await setup({ state: 'failed', reason: 'bearer_refresh_failed', retries: 2 });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    bridge.emit('auth_state_changed', { to: { state: 'failed', reason: 'bearer_refresh_failed', retries: 3 } });
    await advance(0);
    expect(screen.getByRole('dialog')).toHaveTextContent(
      /Token refresh failing\. We've been unable to refresh this device's connection for a while now\./,
    );
  });

  it('never opens while offline', async () => {
    await setup({ state: 'failed', reason: 'network_unreachable', retries: 10 });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('keeps Reconnect disabled for a blank token and refuses a blank submission', async () => {
    const bridge = await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 });
    const field = screen.getByPlaceholderText('Paste new token');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Reconnect' })).toBeDisabled();
    fireEvent.submit(screen.getByRole('dialog'));
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('Authentication token required');
    expect(bridge.callsOf('initialize_session')).toEqual([]);
  });

  it.each([
    [{ ok: false, error: 'token revoked by admin' }, 'token revoked by admin'],
    [{ ok: false }, 'Unknown error from server'],
    [reject('network: connection refused'), 'network: connection refused'],
  ])('shows a failed reconnect %j as %s and stays', async (answer, text) => {
    const bridge = await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 }, { initialize_session: answer });
    fireEvent.change(screen.getByPlaceholderText('Paste new token'), { target: { value: ' 12345-67890 ' } });
    act(() => screen.getByRole('button', { name: 'Reconnect' }).click());
    await advance(0);
    expect(bridge.callsOf('initialize_session')).toEqual([{ domain: '201@pharmacy.test', token: '12345-67890' }]);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('closes once the lifecycle leaves the failed state after a good token', async () => {
    const bridge = await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 });
    fireEvent.change(screen.getByPlaceholderText('Paste new token'), { target: { value: '1234567890' } });
    act(() => screen.getByRole('button', { name: 'Reconnect' }).click());
    await advance(0);
    expect(screen.getByPlaceholderText('Paste new token')).toHaveValue('');
    bridge.emit('auth_state_changed', { to: { state: 'authenticated' } });
    await advance(0);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('keeps out of the setup wizard while it is open', async () => {
    setSetupWizardOpen(true);
    await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    act(() => setSetupWizardOpen(false));
    await advance(0);
    expect(screen.getByRole('dialog', { name: 'Reconnect required' })).toBeInTheDocument();
  });

  it('does not lock a workstation without an account on file behind the dialog', async () => {
    await setup({ state: 'failed', reason: 'auth_token_revoked', retries: 0 }, { get_app_state: { fax_user: '' } });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});
