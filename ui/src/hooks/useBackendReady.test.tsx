import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import { fakeSettings } from '../native/fakeHost';
import { advance, installBridge } from '../test/helpers';
import { SIDECAR_EXITED_TEXT, useBackendReady } from './useBackendReady';

function bridgeWith(ready: unknown, extra: Record<string, unknown> = {}) {
  return installBridge({
    commands: {
      sidecar_is_ready: ready,
      get_settings: fakeSettings(),
      get_app_state: { validation_status: false, has_bearer_token: false },
      set_close_to_tray: null,
      retrieve_token: { ok: true },
      ...extra,
    },
    sidecar: { reload_config: null },
  });
}

describe('useBackendReady', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('is ready at once, without polling, outside the application window', () => {
    const { result } = renderHook(() => useBackendReady());
    expect(result.current).toEqual({ ready: true, error: null, running: true, devMode: true });
  });

  it('becomes ready on the sidecar_ready event and stops polling', async () => {
    const bridge = bridgeWith(false);
    const { result } = renderHook(() => useBackendReady());
    await advance(0);
    expect(result.current.ready).toBe(false);
    bridge.emit('sidecar_ready', {});
    await advance(0);
    expect(result.current.ready).toBe(true);
    const polls = bridge.callsOf('sidecar_is_ready').length;
    await advance(2000);
    expect(bridge.callsOf('sidecar_is_ready').length).toBe(polls);
    expect(bridge.listenerCount('sidecar_ready')).toBe(0);
  });

  it('polls 30 times 250 ms apart, then gets the page going anyway', async () => {
    const bridge = bridgeWith(false);
    const { result } = renderHook(() => useBackendReady());
    await advance(7250);
    expect(result.current.ready).toBe(false);
    await advance(250);
    expect(result.current.ready).toBe(true);
    expect(bridge.callsOf('sidecar_is_ready')).toHaveLength(30);
  });

  it('becomes ready on a true poll answer', async () => {
    let n = 0;
    const bridge = bridgeWith(() => ++n >= 3);
    const { result } = renderHook(() => useBackendReady());
    await advance(500);
    expect(result.current.ready).toBe(true);
    expect(bridge.callsOf('sidecar_is_ready')).toHaveLength(3);
  });

  it('shows a rejected poll as the error and stays not ready until sidecar_ready', async () => {
    const bridge = bridgeWith(reject('state not managed for field `sidecar` on command `sidecar_is_ready`'));
    const { result } = renderHook(() => useBackendReady());
    await advance(1000);
    expect(result.current.ready).toBe(false);
    expect(result.current.error).toMatch(/^state not managed/);
    expect(bridge.callsOf('sidecar_is_ready')).toHaveLength(1);
    bridge.emit('sidecar_ready', {});
    await advance(0);
    expect(result.current.ready).toBe(true);
  });

  it('applies close-to-tray and fetches a missing bearer token once, after ready', async () => {
    const bridge = bridgeWith(true, {
      get_settings: fakeSettings({ close_to_tray: true }),
      get_app_state: { validation_status: true, has_bearer_token: false },
    });
    const { result, rerender } = renderHook(() => useBackendReady());
    await advance(0);
    expect(result.current.ready).toBe(true);
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ enabled: true }]);
    expect(bridge.callsOf('retrieve_token')).toHaveLength(1);
    bridge.emit('sidecar_exited', null);
    await advance(0);
    bridge.emit('sidecar_ready', {});
    await advance(0);
    rerender();
    expect(bridge.callsOf('get_settings')).toHaveLength(1);
    expect(bridge.callsOf('retrieve_token')).toHaveLength(1);
  });

  it('leaves close-to-tray alone and holds a present token', async () => {
    const bridge = bridgeWith(true, { get_app_state: { validation_status: true, has_bearer_token: true } });
    renderHook(() => useBackendReady());
    await advance(0);
    expect(bridge.callsOf('get_app_state')).toHaveLength(1);
    expect(bridge.callsOf('set_close_to_tray')).toEqual([]);
    expect(bridge.callsOf('retrieve_token')).toEqual([]);
  });

  it.each([
    [null, SIDECAR_EXITED_TEXT],
    [{ reason: 'exit status 3' }, 'exit status 3'],
    ['killed by signal 9', 'killed by signal 9'],
  ])('turns sidecar_exited %j into the error state', async (payload, text) => {
    const bridge = bridgeWith(true);
    const { result } = renderHook(() => useBackendReady());
    await advance(0);
    expect(result.current.ready).toBe(true);
    bridge.emit('sidecar_exited', payload);
    await advance(0);
    expect(result.current).toMatchObject({ ready: false, running: false, error: text });
  });
});
