import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, deferred, installBridge } from '../test/helpers';
import { reject } from '../native/fakeBridge';
import { UpdateNotifier } from './UpdateNotifier';

const OFFER = { version: '3.6.0', currentVersion: '3.5.3', body: 'Faster sending.', date: '2026-12-01T09:00:00Z' };

function bridgeWith(check: unknown = OFFER) {
  const download = deferred<null>();
  const bridge = installBridge({
    commands: {
      'plugin:updater|check': check,
      'plugin:updater|download_and_install': () => download.promise,
      'plugin:process|restart': null,
    },
  });
  return { bridge, download };
}

const card = () => screen.queryByRole('region');
const click = (name: string) => act(() => screen.getByRole('button', { name }).click());

describe('UpdateNotifier', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    window.__QUORVEL__ = undefined;
  });

  it('checks 5 s after mounting, installs with progress and relaunches 2 s later', async () => {
    const { bridge, download } = bridgeWith();
    render(<UpdateNotifier />);
    await advance(4999);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(0);
    await advance(1);
    expect(card()).toHaveAccessibleName('Update Available');
    expect(card()).toHaveTextContent('Version 3.6.0 is available.');
    expect(card()).toHaveTextContent('Faster sending.');

    click('Update Now');
    await advance(0);
    expect(card()).toHaveAccessibleName('Downloading Update');
    expect(card()).toHaveTextContent('Downloading 3.6.0...');
    expect(card()).not.toHaveTextContent('%'); // nothing until the length is known
    bridge.emit('updater-download-progress', { event: 'Started', data: { contentLength: 3000 } });
    bridge.emit('updater-download-progress', { event: 'Progress', data: { chunkLength: 1000 } });
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '33');
    expect(card()).toHaveTextContent('33%');
    bridge.emit('updater-download-progress', { event: 'Progress', data: { chunkLength: 2500 } });
    expect(card()).toHaveTextContent('100%'); // never above 100
    bridge.emit('updater-download-progress', { event: 'Finished' });

    download.resolve(null);
    await advance(0);
    expect(card()).toHaveAccessibleName('Restarting...');
    expect(card()).toHaveTextContent('Update installed. Restarting Quorvel...');
    await advance(1999);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(0);
    await advance(1);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(bridge.listenerCount('updater-download-progress')).toBe(0);
  });

  it.each([
    [120, false],
    [121, true],
  ])('notes of %i characters show Read more...: %s', async (length, shown) => {
    bridgeWith({ ...OFFER, body: 'n'.repeat(length) });
    render(<UpdateNotifier />);
    await advance(5000);
    expect(screen.queryByRole('button', { name: 'Read more...' }) !== null).toBe(shown);
  });

  it('Read more... opens the full notes, which close again', async () => {
    bridgeWith({ ...OFFER, body: 'Line one. '.repeat(20) });
    render(<UpdateNotifier />);
    await advance(5000);
    click('Read more...');
    const dialog = screen.getByRole('dialog', { name: "What's New in 3.6.0" });
    expect(dialog).toHaveTextContent('Line one.');
    click('Close');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    click('Read more...');
    act(() => screen.getByTestId('release-notes-backdrop').click());
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('an update without notes shows neither notes nor Read more...', async () => {
    bridgeWith({ ...OFFER, body: '', date: null });
    render(<UpdateNotifier />);
    await advance(5000);
    expect(card()).toHaveTextContent('Version 3.6.0 is available.');
    expect(screen.queryByRole('button', { name: 'Read more...' })).not.toBeInTheDocument();
  });

  it.each(['Later', 'Dismiss'])('%s hides the card until the next periodic check finds the update', async (button) => {
    const { bridge } = bridgeWith();
    render(<UpdateNotifier />);
    await advance(5000);
    click(button);
    expect(card()).not.toBeInTheDocument();
    await advance(14_400_000 - 5000 - 1); // the interval runs from mounting
    expect(card()).not.toBeInTheDocument();
    await advance(1);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
    expect(card()).toHaveAccessibleName('Update Available');
  });

  it('stays hidden when no update is offered', async () => {
    const { bridge } = bridgeWith(null);
    render(<UpdateNotifier />);
    await advance(5000);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(card()).not.toBeInTheDocument();
  });

  it.each([
    ['the update feed answered HTTP 503', 'the update feed answered HTTP 503'],
    ['', 'Failed to check for updates.'],
  ])('shows a failed check (%j) for 10 s and logs it', async (error, shown) => {
    bridgeWith(reject(error));
    render(<UpdateNotifier />);
    await advance(5000);
    expect(card()).toHaveAccessibleName('Update Error');
    expect(card()).toHaveTextContent(shown);
    expect(console.error).toHaveBeenCalledWith('[updater] check failed:', error);
    await advance(9999);
    expect(card()).toBeInTheDocument();
    await advance(1);
    expect(card()).not.toBeInTheDocument();
  });

  it('keeps a failed download on screen until the next check', async () => {
    const { bridge, download } = bridgeWith();
    render(<UpdateNotifier />);
    await advance(5000);
    click('Update Now');
    await advance(0);
    download.reject('the update was refused: the package is signed by key 1234, not the update key 5678');
    await advance(0);
    expect(card()).toHaveAccessibleName('Update Error');
    expect(card()).toHaveTextContent('signed by key 1234');
    expect(console.error).toHaveBeenCalledWith('[updater] download failed:', expect.stringContaining('refused'));
    await advance(60_000);
    expect(card()).toHaveAccessibleName('Update Error');
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(0);
    await advance(14_400_000);
    expect(card()).toHaveAccessibleName('Update Available');
  });

  it('closes in every state, and a download closed half-way comes back with its outcome', async () => {
    const { download } = bridgeWith();
    render(<UpdateNotifier />);
    await advance(5000);
    click('Update Now');
    await advance(0);
    click('Dismiss');
    expect(card()).not.toBeInTheDocument();
    download.reject('the package was kept at /home/u/.local/share/com.brightwell.quorvel/updates/Quorvel-3.6.0.AppImage');
    await advance(0);
    expect(card()).toHaveAccessibleName('Update Error');
    click('Dismiss');
    expect(card()).not.toBeInTheDocument();
  });

  it('a periodic check does not interrupt a download', async () => {
    const { bridge } = bridgeWith();
    render(<UpdateNotifier />);
    await advance(5000);
    click('Update Now');
    await advance(14_400_000);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(card()).toHaveAccessibleName('Downloading Update');
  });

  it('ignores a failed relaunch', async () => {
    const { bridge, download } = bridgeWith();
    bridge.commands['plugin:process|restart'] = reject('relaunch failed');
    render(<UpdateNotifier />);
    await advance(5000);
    click('Update Now');
    download.resolve(null);
    await advance(2000);
    expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
    expect(card()).toHaveAccessibleName('Restarting...');
  });

  it('stops checking once unmounted, and never checks outside the application window', async () => {
    const { bridge } = bridgeWith();
    const { unmount } = render(<UpdateNotifier />);
    unmount();
    await advance(14_400_000 * 2);
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(0);

    window.__QUORVEL__ = undefined;
    render(<UpdateNotifier />);
    await advance(14_400_000);
    expect(card()).not.toBeInTheDocument();
  });
});
