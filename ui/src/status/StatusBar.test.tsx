import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AuthStateProvider } from '../auth/AuthStateProvider';
import { fakeSettings } from '../native/fakeHost';
import { reject } from '../native/fakeBridge';
import { advance, installBridge } from '../test/helpers';
import { StatusBar } from './StatusBar';

const NOW = Date.parse('2026-01-05T10:00:00Z');
const ahead = (ms: number) => new Date(NOW + ms).toISOString();

function setup(
  opts: { expires?: string; selected?: string[]; polling?: unknown; authed?: boolean; receiver?: unknown } = {},
) {
  const state = {
    validation_status: true,
    has_bearer_token: opts.authed ?? true,
    bearer_token_expires: opts.expires ?? ahead(8 * 3_600_000),
    selected_fax_numbers: opts.selected ?? ['5552010100'],
  };
  const bridge = installBridge({
    commands: {
      get_app_state: () => state,
      get_settings: fakeSettings({ polling_frequency: (opts.polling ?? 5) as number }),
      retrieve_token: { ok: true },
    },
    sidecar: {
      start_receiver: opts.receiver ?? null,
      get_receiver_status: opts.receiver ?? {},
      reset_poll_timer: null,
      poll_now: null,
      reload_config: null,
    },
  });
  const view = (ready: boolean, settingsVersion = 0) => (
    <AuthStateProvider>
      <StatusBar ready={ready} settingsVersion={settingsVersion} />
    </AuthStateProvider>
  );
  const r = render(view(true));
  return { bridge, state, rerender: (ready: boolean, v?: number) => r.rerender(view(ready, v)) };
}

const poll = () => screen.getByTestId('poll-element');
const token = () => screen.getByTestId('token-element');

describe('StatusBar', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => vi.useRealTimers());

  it('starts the receiver and shows the token time left with its bar', async () => {
    const { bridge } = setup({ expires: ahead(90 * 60_000 + 30_000) });
    await advance(0);
    expect(bridge.sidecarCalls('start_receiver')).toEqual([{}]);
    expect(token()).toHaveTextContent('Token: 01:30');
    expect(screen.getByTestId('token-bar')).toHaveAttribute('data-tone', 'error');
    await advance(30_000);
    expect(token()).toHaveTextContent('Token: 01:30');
    await advance(30_000);
    expect(token()).toHaveTextContent('Token: 01:29');
    expect(screen.getByText('Quorvel v3.5.3')).toBeInTheDocument();
  });

  it('shows a past expiry as Expired without a bar', async () => {
    setup({ expires: ahead(-1000) });
    await advance(0);
    expect(token()).toHaveTextContent('Token: Expired');
    expect(screen.queryByTestId('token-bar')).not.toBeInTheDocument();
  });

  it('follows a background token refresh announced only by auth_state_changed', async () => {
    const { bridge, state } = setup({ expires: ahead(60_000) });
    await advance(0);
    expect(token()).toHaveTextContent('Token: 00:01');
    state.bearer_token_expires = ahead(12 * 3_600_000);
    bridge.emit('auth_state_changed', { to: { state: 'refreshing', kind: 'bearer' } });
    bridge.emit('auth_state_changed', { to: { state: 'authenticated' } });
    await advance(0);
    expect(token()).toHaveTextContent('Token: 12:00');
    await advance(120_000);
    expect(token()).not.toHaveTextContent('Expired');
  });

  it('takes the expiry of token_refreshed', async () => {
    const { bridge } = setup({ expires: ahead(60_000) });
    await advance(0);
    bridge.emit('token_refreshed', { bearer_token_expires: ahead(3 * 3_600_000) });
    await advance(0);
    expect(token()).toHaveTextContent('Token: 03:00');
    expect(screen.getByText('Token refreshed')).toBeInTheDocument();
  });

  it.each([
    [0, '5:00'],
    [undefined, '5:00'],
    [1, '1:00'],
  ])('counts down from polling_frequency %j as %s', async (polling, text) => {
    setup({ polling: polling ?? null });
    await advance(0);
    expect(poll()).toHaveTextContent(`Poll: ${text}`);
  });

  it('sends poll_now when the countdown runs out and starts again', async () => {
    const { bridge } = setup({ polling: 1 });
    await advance(0);
    await advance(1000);
    expect(poll()).toHaveTextContent('Poll: 59s');
    await advance(58_000);
    expect(poll()).toHaveTextContent('Poll: 1s');
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(0);
    await advance(1000);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(1);
    expect(poll()).toHaveTextContent('Poll: 1:00');
  });

  it('without selected numbers stays idle, never polls by itself, and still polls on a click', async () => {
    const { bridge } = setup({ selected: [] });
    await advance(0);
    expect(poll()).toHaveTextContent('Poll: Idle');
    expect(poll()).toHaveAttribute('title', 'Enable Vintrel in Settings to start polling');
    await advance(20 * 60_000);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(0);
    act(() => poll().click());
    await advance(0);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(1);
    expect(screen.getByText('Manual fax poll requested')).toBeInTheDocument();
  });

  it('follows a manual poll with a second poll_now at the next tick unless the pass completes first', async () => {
    const { bridge } = setup();
    await advance(0);
    act(() => poll().click());
    await advance(0);
    expect(poll()).toBeDisabled();
    expect(poll()).toHaveTextContent('Poll: Checking...');
    await advance(1000);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(2);

    bridge.emit('receiver_pass_complete', {});
    await advance(0);
    act(() => poll().click());
    await advance(0);
    const listener = vi.fn();
    window.addEventListener('fax-poll-complete', listener);
    bridge.emit('receiver_pass_complete', {});
    await advance(1000);
    window.removeEventListener('fax-poll-complete', listener);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(3);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(poll()).toHaveTextContent('Poll: 4:59');
  });

  it('shows each receiver event for 4 seconds', async () => {
    const { bridge } = setup();
    await advance(0);
    bridge.emit('receiver_poll_started', {});
    await advance(0);
    expect(screen.getByText('Checking for new faxes...')).toBeInTheDocument();
    bridge.emit('receiver_error', {});
    await advance(3999);
    expect(screen.getByText('Poll encountered an error')).toBeInTheDocument();
    expect(poll()).not.toBeDisabled();
    await advance(1);
    expect(screen.queryByText('Poll encountered an error')).not.toBeInTheDocument();
  });

  it.each([
    {
      event: 'receiver_error',
      payload: { error: 'no save folder is set; choose one in Settings', processed: 0 },
      text: 'Poll encountered an error: no save folder is set; choose one in Settings',
    },
    {
      event: 'receiver_pass_complete',
      payload: { processed: 0, reason: 'no fax number is claimed for this workstation' },
      text: 'Poll complete: no fax number is claimed for this workstation',
    },
    { event: 'receiver_error', payload: { error: '  ' }, text: 'Poll encountered an error' },
    { event: 'receiver_pass_complete', payload: { processed: 2 }, text: 'Poll complete' },
  ])('carries the reason of $event after its message: $text', async ({ event, payload, text }) => {
    const { bridge } = setup();
    await advance(0);
    bridge.emit(event, payload);
    await advance(0);
    expect(screen.getByText(text)).toHaveAttribute('title', text);
  });

  it('names in the poll tooltip what the receiver still needs, until it has it', async () => {
    const receiver = { running: false, reason: 'no save folder is set; choose one in Settings' };
    const { bridge, rerender } = setup({ receiver });
    await advance(0);
    expect(poll()).toHaveAttribute('title', 'Click to check now — no save folder is set; choose one in Settings');
    // The folder is chosen in Settings; closing the dialog asks the receiver again.
    bridge.sidecar.get_receiver_status = { running: true };
    rerender(true, 1);
    await advance(0);
    expect(poll()).toHaveAttribute('title', 'Click to check now');
    bridge.emit('receiver_pass_complete', { processed: 0, reason: 'no fax number is claimed for this workstation' });
    await advance(0);
    expect(poll()).toHaveAttribute('title', 'Click to check now — no fax number is claimed for this workstation');
  });

  it('starts the countdown when assignments change', async () => {
    const { bridge, state } = setup({ selected: [] });
    await advance(0);
    state.selected_fax_numbers = ['5552010100'];
    bridge.emit('assignments_changed', {});
    await advance(0);
    expect(screen.getByText('Fax number assignments updated')).toBeInTheDocument();
    expect(poll()).toHaveTextContent('Poll: 5:00');
  });

  it('re-reads settings and resets the sidecar poll timer when the settings dialog closes', async () => {
    const { bridge, rerender } = setup();
    await advance(0);
    bridge.commands.get_settings = fakeSettings({ polling_frequency: 2 });
    rerender(true, 1);
    await advance(0);
    expect(bridge.sidecarCalls('reset_poll_timer')).toEqual([{}]);
    expect(poll()).toHaveTextContent('Poll: 2:00');
  });

  it('refreshes the token on a click and reports a failure', async () => {
    const { bridge } = setup();
    await advance(0);
    act(() => token().click());
    await advance(0);
    expect(bridge.callsOf('retrieve_token')).toHaveLength(1);
    bridge.commands.retrieve_token = reject('no JWT token — authenticate first');
    act(() => token().click());
    await advance(0);
    expect(screen.getByText('Token refresh failed')).toBeInTheDocument();
    expect(token()).not.toBeDisabled();
    await advance(4000);
    bridge.commands.retrieve_token = { ok: false, error: 'bearer: http 503' };
    act(() => token().click());
    await advance(0);
    expect(screen.getByText('Token refresh failed')).toBeInTheDocument();
  });

  it('shows the connection state only when it is not authenticated', async () => {
    const { bridge } = setup({ authed: true });
    await advance(0);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    bridge.emit('auth_state_changed', { to: { state: 'failed', reason: 'auth_token_revoked', retries: 0 } });
    await advance(0);
    const status = screen.getByRole('status');
    expect(status).toHaveTextContent('Reconnect needed');
    expect(status).toHaveAttribute('title', 'Reconnect needed — click to reconnect');
    expect(status).toHaveAttribute('aria-live', 'polite');
    expect(token()).toBeInTheDocument();
  });

  it('listens to nothing and counts nothing while not ready', async () => {
    const { bridge, rerender } = setup();
    rerender(false);
    await advance(0);
    expect(bridge.listenerCount('receiver_pass_complete')).toBe(0);
    expect(screen.getByText('Connecting...')).toBeInTheDocument();
    await advance(10 * 60_000);
    expect(bridge.sidecarCalls('poll_now')).toHaveLength(0);
  });
});
