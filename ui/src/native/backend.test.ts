import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { callBackend, enterDemoMode, invokeNative, onEvent, publishDemoEvent } from './backend';
import { reject } from './fakeBridge';
import { deferred, installBridge } from '../test/helpers';

describe('callBackend routing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends native commands to the core and asks the sidecar to reload after a config change', async () => {
    const bridge = installBridge({ commands: { save_settings: null }, sidecar: { reload_config: null } });
    await expect(callBackend('save_settings', { settings: { theme: 'dark' } })).resolves.toBeNull();
    expect(bridge.calls.map((c) => c.name)).toEqual(['save_settings', 'sidecar_rpc']);
    expect(bridge.calls[0].args).toEqual({ settings: { theme: 'dark' } });
    expect(bridge.calls[1].args).toEqual({ method: 'reload_config', params: {} });
  });

  it('resolves with the command result even when the reload fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    installBridge({
      commands: { initialize_session: { ok: true } },
      sidecar: { reload_config: reject('Sidecar not running') },
    });
    await expect(callBackend('initialize_session', { domain: 'd', token: '12345-67890' })).resolves.toEqual({ ok: true });
    expect(warn).toHaveBeenCalledWith('[sidecar] reload_config after initialize_session failed:', 'Sidecar not running');
  });

  it('passes a rejected command through and sends no reload', async () => {
    const bridge = installBridge({ commands: { save_settings: reject('config write failed') } });
    await expect(callBackend('save_settings', { settings: {} })).rejects.toBe('config write failed');
    expect(bridge.calls.map((c) => c.name)).toEqual(['save_settings']);
  });

  it.each(['get_app_state', 'list_assignments', 'get_fax_history'] as const)(
    'sends %s without a reload',
    async (name) => {
      const bridge = installBridge({ commands: { [name]: {} } });
      await callBackend(name);
      expect(bridge.calls.map((c) => c.name)).toEqual([name]);
    },
  );

  it('sends any other name to the sidecar with the params unchanged', async () => {
    const bridge = installBridge({ sidecar: { read_log_tail: { lines: [] }, get_receiver_status: {} } });
    await callBackend('read_log_tail', { after_line: 42 });
    expect(bridge.calls).toEqual([{ name: 'sidecar_rpc', args: { method: 'read_log_tail', params: { after_line: 42 } } }]);
    await callBackend('get_receiver_status');
    expect(bridge.calls[1].args).toEqual({ method: 'get_receiver_status', params: {} });
  });

  it('passes a sidecar rejection through unchanged', async () => {
    installBridge({ sidecar: { poll_now: reject('RPC timeout after 30s') } });
    await expect(callBackend('poll_now')).rejects.toBe('RPC timeout after 30s');
  });

  it('answers every call from the mock 50 ms later in demo mode, and nothing reaches the core', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    await import('../demo/mockBackend');
    const bridge = installBridge({ commands: { get_settings: {} } });
    enterDemoMode();
    let answer: any = undefined;
    void callBackend('get_settings').then((a) => (answer = a));
    await vi.advanceTimersByTimeAsync(49);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toMatchObject({ polling_frequency: 5 });
    const unknown = callBackend('open_log_folder');
    await vi.advanceTimersByTimeAsync(50);
    await expect(unknown).resolves.toEqual({ ok: true });
    expect(bridge.calls).toEqual([]);
    expect(log.mock.calls[0][0]).toBe('[mock] get_settings →');
  });

  it('invokeNative yields null outside the application window', async () => {
    await expect(invokeNative('sidecar_is_ready')).resolves.toBeNull();
  });
});

describe('onEvent', () => {
  it('stops a core subscription that completes after unsubscribing', async () => {
    const bridge = installBridge();
    const gate = deferred<number>();
    const realListen = bridge.listen.bind(bridge);
    bridge.listen = async (event, handler) => {
      const id = await realListen(event, handler);
      await gate.promise;
      return id;
    };
    const handler = vi.fn();
    const stop = onEvent('sidecar_ready', handler);
    stop();
    gate.resolve(0);
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listenerCount('sidecar_ready')).toBe(0);
    bridge.emit('sidecar_ready', {});
    expect(handler).not.toHaveBeenCalled();
  });

  it('hands core payloads and demo-bus data to the handler until unsubscribed', async () => {
    const bridge = installBridge();
    const handler = vi.fn();
    const stop = onEvent('token_refreshed', handler);
    await new Promise((r) => setTimeout(r, 0));
    bridge.emit('token_refreshed', { bearer_token_expires: 'a' });
    publishDemoEvent('token_refreshed', { bearer_token_expires: 'b' });
    expect(handler.mock.calls).toEqual([[{ bearer_token_expires: 'a' }], [{ bearer_token_expires: 'b' }]]);
    stop();
    bridge.emit('token_refreshed', {});
    publishDemoEvent('token_refreshed', {});
    expect(handler).toHaveBeenCalledTimes(2);
  });

  it('keeps calling the other bus handlers when one throws', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const good = vi.fn();
    onEvent('fax_received', () => {
      throw new Error('boom');
    });
    onEvent('fax_received', good);
    publishDemoEvent('fax_received', { id: 1 });
    window.dispatchEvent(new CustomEvent('mock-sidecar-event', { detail: { data: 1 } }));
    expect(good).toHaveBeenCalledExactlyOnceWith({ id: 1 });
    expect(error.mock.calls[0][0]).toBe('Mock event handler error for fax_received:');
  });

  it('logs a failed core subscription', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = installBridge();
    bridge.listen = () => Promise.reject('no such event');
    onEvent('sidecar_exited', () => undefined);
    await new Promise((r) => setTimeout(r, 0));
    expect(warn).toHaveBeenCalledWith('onEvent(sidecar_exited) subscribe failed:', 'no such event');
  });
});
