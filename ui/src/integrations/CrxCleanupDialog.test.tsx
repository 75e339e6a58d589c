import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import { advance, installBridge } from '../test/helpers';
import { CrxCleanupDialog } from './CrxCleanupDialog';

function setup(clear: FakeAnswer = { ok: true, cleared: 2 }, ready = true, waiting: FakeAnswer = { record_count: 0 }) {
  const bridge = installBridge({
    sidecar: {
      crx_clear_stale_records: clear,
      crx_get_cleanup_prompt: waiting,
      crx_release_stale_records: { ok: true, released: 2 },
    },
  });
  const view = (r: boolean) => (
    <ToastProvider>
      <CrxCleanupDialog sidecarReady={r} />
    </ToastProvider>
  );
  const r = render(view(ready));
  return { bridge, rerender: (next: boolean) => r.rerender(view(next)) };
}

const prompt = () => screen.queryByRole('alertdialog', { name: 'Computer-Rx Integration' });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('CrxCleanupDialog', () => {
  it.each([
    [{ record_count: 0, winrx_path: 'C:\\WinRx' }, null],
    [{}, null],
    [null, null],
    [{ record_count: 1 }, 'Quorvel detected 1 pending fax record from a previous session in the Computer-Rx queue.'],
    [{ record_count: 3 }, 'Quorvel detected 3 pending fax records from a previous session in the Computer-Rx queue.'],
  ])('event %j shows %j', async (payload, text) => {
    const { bridge } = setup();
    await advance();
    bridge.emit('crx_cleanup_prompt', payload);
    if (text === null) expect(prompt()).toBeNull();
    else expect(screen.getByText((_, el) => el?.tagName === 'P' && el.textContent === text)).toBeInTheDocument();
  });

  it('listens only while the sidecar is ready', async () => {
    const { bridge, rerender } = setup(undefined, false);
    await advance();
    expect(bridge.listenerCount('crx_cleanup_prompt')).toBe(0);
    rerender(true);
    await advance();
    bridge.emit('crx_cleanup_prompt', { record_count: 2, winrx_path: 'C:\\Program Files\\WinRx' });
    expect(screen.getByTitle('C:\\Program Files\\WinRx')).toHaveTextContent('Path: C:\\Program Files\\WinRx');
  });

  it('skips with an info toast and reopens on a later event', async () => {
    const { bridge } = setup();
    await advance();
    bridge.emit('crx_cleanup_prompt', { record_count: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    expect(prompt()).toBeNull();
    expect(screen.getByText('Stale records were not cleared. They may cause duplicate sends.')).toBeInTheDocument();
    bridge.emit('crx_cleanup_prompt', { record_count: 5 });
    expect(prompt()).toHaveTextContent('5 pending fax records');
    expect(bridge.sidecarCalls('crx_clear_stale_records')).toHaveLength(0);
    // the sidecar holds the records until it hears the answer
    expect(bridge.sidecarCalls('crx_release_stale_records')).toEqual([{}]);
  });

  it('asks the question still waiting when it starts listening after the event went out', async () => {
    const waiting = { record_count: 3, winrx_path: '/mnt/pharmacy/WinRx' };
    const { bridge, rerender } = setup(undefined, false, waiting);
    await advance();
    expect(bridge.sidecarCalls('crx_get_cleanup_prompt')).toHaveLength(0);
    rerender(true);
    await advance();
    expect(prompt()).toHaveTextContent('3 pending fax records');
    expect(screen.getByTitle('/mnt/pharmacy/WinRx')).toBeInTheDocument();
  });

  it.each([[{ record_count: 0 }], [reject('Sidecar not running')]])(
    'shows nothing when no question waits (%j)',
    async (waiting) => {
      setup(undefined, true, waiting);
      await advance();
      expect(prompt()).toBeNull();
    },
  );

  it.each([
    [{ ok: true, cleared: 2 }, 'Cleared 2 stale Computer-Rx record(s)'],
    [{ ok: true }, 'Cleared 0 stale Computer-Rx record(s)'],
    [{ ok: false, error: 'FaxControl.btr is locked' }, 'FaxControl.btr is locked'],
    [{ ok: false }, 'Failed to clear records'],
    [reject('Sidecar not running'), 'Sidecar not running'],
  ])('clearing answered %j toasts %j and closes', async (answer, toast) => {
    const { bridge } = setup(answer);
    await advance();
    bridge.emit('crx_cleanup_prompt', { record_count: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'Clear Records' }));
    expect(screen.getByRole('button', { name: 'Clearing...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Skip' })).toBeDisabled();
    await advance();
    expect(prompt()).toBeNull();
    expect(screen.getByText(toast)).toBeInTheDocument();
  });
});
