import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, installBridge } from '../test/helpers';
import { reject } from '../native/fakeBridge';
import { CloseWarningDialog } from './CloseWarningDialog';

function bridgeFor(closeToTray: boolean, receiver: unknown) {
  return installBridge({
    commands: {
      get_close_to_tray: closeToTray,
      set_close_to_tray: null,
      'plugin:notification|is_permission_granted': true,
    },
    sidecar: { get_receiver_status: receiver },
  });
}

async function requestClose(bridge: ReturnType<typeof bridgeFor>) {
  render(<CloseWarningDialog ready />);
  await advance(0);
  expect(bridge.callsOf('plugin:window|on_close_requested')).toHaveLength(1);
  bridge.emit('window-close-requested', null);
  await advance(0);
}

describe('CloseWarningDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('with close-to-tray on only tells the user where the window went', async () => {
    const bridge = bridgeFor(true, { running: true });
    await requestClose(bridge);
    expect(bridge.callsOf('plugin:notification|notify')).toEqual([
      { options: { title: 'Quorvel', body: 'Running in background. Right-click the tray icon to exit.' } },
    ]);
    expect(bridge.callsOf('plugin:process|exit')).toEqual([]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('lets the close go on when the receiver is idle', async () => {
    const bridge = bridgeFor(false, { running: false });
    await requestClose(bridge);
    expect(bridge.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]);
    expect(bridge.callsOf('plugin:window|close_request_answered')).toEqual([]);
  });

  it('lets the close go on when the receiver status does not come within 2 s', async () => {
    const bridge = bridgeFor(false, () => new Promise(() => undefined));
    await requestClose(bridge);
    expect(bridge.callsOf('plugin:process|exit')).toEqual([]);
    await advance(2000);
    expect(bridge.callsOf('plugin:process|exit')).toEqual([{ code: 0 }]);
  });

  it('warns while the receiver runs; Minimize to Tray hides the window with the flag set around it', async () => {
    const bridge = bridgeFor(false, { running: true });
    await requestClose(bridge);
    expect(screen.getByRole('dialog', { name: 'Fax Receiver Active' })).toBeInTheDocument();
    expect(bridge.callsOf('plugin:process|exit')).toEqual([]);
    // The shell holds the close only for a few seconds unless told that the page asks the user.
    expect(bridge.callsOf('plugin:window|close_request_answered')).toHaveLength(1);
    act(() => screen.getByRole('button', { name: 'Minimize to Tray' }).click());
    await advance(0);
    const names = bridge.calls.map((c) => c.name).filter((n) => n === 'set_close_to_tray' || n === 'plugin:window|hide');
    expect(names).toEqual(['set_close_to_tray', 'plugin:window|hide', 'set_close_to_tray']);
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ enabled: true }, { enabled: false }]);
    expect(bridge.callsOf('plugin:notification|notify')).toHaveLength(1);
  });

  it('Close Anyway exits, and falls back to closing the window when exit is refused', async () => {
    const bridge = bridgeFor(false, { running: true });
    bridge.commands['plugin:process|exit'] = reject('Command plugin:process|exit not allowed by ACL');
    await requestClose(bridge);
    act(() => screen.getByRole('button', { name: 'Close Anyway' }).click());
    await advance(0);
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ enabled: false }]);
    expect(bridge.callsOf('plugin:window|close')).toHaveLength(1);
  });

  it('Close Anyway survives the shell refusing the window close and can be pressed again', async () => {
    const bridge = bridgeFor(false, { running: true });
    bridge.commands['plugin:process|exit'] = reject('Command plugin:process|exit not allowed by ACL');
    bridge.commands['plugin:window|close'] = reject('Command plugin:window|close not allowed by ACL');
    await requestClose(bridge);
    const closeAnyway = screen.getByRole('button', { name: 'Close Anyway' });
    act(() => closeAnyway.click());
    await advance(0);
    const order = bridge.calls
      .map((c) => c.name)
      .filter((n) => ['plugin:process|exit', 'set_close_to_tray', 'plugin:window|close'].includes(n));
    expect(order).toEqual(['plugin:process|exit', 'set_close_to_tray', 'plugin:window|close']);
    expect(screen.getByRole('dialog', { name: 'Fax Receiver Active' })).toBeInTheDocument();
    expect(closeAnyway).toBeEnabled();
  });

  it('Cancel keeps the window open', async () => {
    const bridge = bridgeFor(false, { running: true });
    await requestClose(bridge);
    act(() => screen.getByRole('button', { name: 'Cancel' }).click());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(bridge.callsOf('plugin:process|exit')).toEqual([]);
  });
});
