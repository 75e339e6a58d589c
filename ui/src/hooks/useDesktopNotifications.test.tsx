import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, installBridge } from '../test/helpers';
import { useDesktopNotifications } from './useDesktopNotifications';

function bridgeWith(granted: boolean, request: string) {
  return installBridge({
    commands: {
      'plugin:notification|is_permission_granted': granted,
      'plugin:notification|request_permission': request,
    },
  });
}

describe('useDesktopNotifications', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('turns sidecar notification events into desktop notifications, with defaults', async () => {
    const bridge = bridgeWith(false, 'granted');
    renderHook(() => useDesktopNotifications(true));
    await advance(0);
    expect(bridge.callsOf('plugin:notification|request_permission')).toHaveLength(1);
    bridge.emit('notification', {});
    bridge.emit('notification', { title: 'Fax', message: 'From (555) 201-0100' });
    bridge.emit('crx_invalid_number', {});
    await advance(0);
    expect(bridge.callsOf('plugin:notification|notify').map((a) => a.options)).toEqual([
      { title: 'Quorvel', body: 'New fax received' },
      { title: 'Fax', body: 'From (555) 201-0100' },
      {
        title: 'Quorvel — Attention Needed',
        body: 'Computer-Rx fax to unknown has an invalid number. Open the Outbox to correct it.',
      },
    ]);
  });

  it('shows nothing without permission, and listens only once ready', async () => {
    const bridge = bridgeWith(false, 'denied');
    const { rerender } = renderHook(({ ready }) => useDesktopNotifications(ready), { initialProps: { ready: false } });
    await advance(0);
    expect(bridge.listenerCount('notification')).toBe(0);
    rerender({ ready: true });
    await advance(0);
    bridge.emit('notification', { title: 'x', message: 'y' });
    await advance(0);
    expect(bridge.callsOf('plugin:notification|notify')).toEqual([]);
    rerender({ ready: false });
    await advance(0);
    expect(bridge.listenerCount('notification')).toBe(0);
  });
});
