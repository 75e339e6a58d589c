import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import { advance, deferred, installBridge } from '../test/helpers';
import { LogViewerDialog } from './LogViewerDialog';

const PATH = '/home/u/.local/share/com.brightwell.quorvel/logs/fax-sidecar.log';

/** A sidecar log that answers read_log_tail as the sidecar does. */
function fakeLog(count: number) {
  const log = { lines: Array.from({ length: count }, (_, i) => `line ${i + 1}`) };
  const read = (p: { lines?: number; after_line?: number }) => {
    const lines = p.after_line !== undefined ? log.lines.slice(p.after_line) : log.lines.slice(-(p.lines ?? 200));
    return { lines, total_lines: log.lines.length, log_path: PATH };
  };
  return { log, read };
}

const count = () => screen.getByTestId('log-count').textContent;
const shown = () => screen.queryAllByTestId('log-line').map((e) => e.textContent);

describe('LogViewerDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows the tail, follows new lines and after Clear shows only later ones', async () => {
    const { log, read } = fakeLog(50);
    const bridge = installBridge({ sidecar: { read_log_tail: read } });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(0);
    expect(bridge.sidecarCalls('read_log_tail')[0]).toEqual({ lines: 200 });
    expect(count()).toBe('50 lines shown / 50 total');
    expect(screen.getByText(PATH)).toHaveAttribute('title', PATH);
    log.lines.push('line 51', 'line 52', 'line 53');
    await advance(3000);
    expect(bridge.sidecarCalls('read_log_tail')[1]).toEqual({ after_line: 50 });
    expect(count()).toBe('53 lines shown / 53 total');
    act(() => screen.getByRole('button', { name: 'Clear' }).click());
    expect(screen.getByText('No log entries')).toBeInTheDocument();
    log.lines.push('line 54');
    await advance(3000);
    expect(shown()).toEqual(['line 54']);
    expect(count()).toBe('1 line shown / 54 total');
  });

  it('starts no read while one is still running, so no line is appended twice', async () => {
    const { log, read } = fakeLog(5);
    const slow = deferred<void>();
    let calls = 0;
    const bridge = installBridge({
      sidecar: {
        read_log_tail: async (p: { lines?: number; after_line?: number }) => {
          calls++;
          if (calls === 2) await slow.promise;
          return read(p);
        },
      },
    });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(0);
    log.lines.push('line 6');
    await advance(3000);
    await advance(9000);
    expect(bridge.sidecarCalls('read_log_tail')).toHaveLength(2);
    slow.resolve();
    await advance(0);
    await advance(3000);
    expect(bridge.sidecarCalls('read_log_tail')[2]).toEqual({ after_line: 6 });
    expect(shown()).toEqual(['line 1', 'line 2', 'line 3', 'line 4', 'line 5', 'line 6']);
  });

  it('starts over from the top of a rotated log', async () => {
    const { log, read } = fakeLog(50);
    const bridge = installBridge({ sidecar: { read_log_tail: read } });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(0);
    log.lines = ['new 1', 'new 2'];
    await advance(3000);
    await advance(3000);
    expect(bridge.sidecarCalls('read_log_tail').slice(1)).toEqual([{ after_line: 50 }, { after_line: 0 }]);
    expect(shown().slice(-2)).toEqual(['new 1', 'new 2']);
    expect(count()).toBe('52 lines shown / 2 total');
  });

  it('shows a failed first read in red and ignores failed later reads', async () => {
    const bridge = installBridge({ sidecar: { read_log_tail: reject('Sidecar not running') } });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(0);
    expect(screen.getByText('Sidecar not running')).toHaveClass('text-error');
    await advance(3000);
    expect(bridge.sidecarCalls('read_log_tail')[1]).toEqual({ after_line: 0 });
    expect(screen.getByText('Sidecar not running')).toBeInTheDocument();
    expect(screen.getByText('No log path')).toBeInTheDocument();
  });

  it('colours errors and warnings', async () => {
    installBridge({
      sidecar: { read_log_tail: { lines: ['a ERROR b', 'a WARNING b', 'fine'], total_lines: 3, log_path: PATH } },
    });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(0);
    expect(screen.getByText('a ERROR b')).toHaveClass('text-error');
    expect(screen.getByText('a WARNING b')).toHaveClass('text-warning');
    expect(screen.getByText('fine')).toHaveClass('text-text-primary');
  });

  it('leaves the view alone when scrolled up and offers a jump to the latest line', async () => {
    const { log, read } = fakeLog(50);
    installBridge({ sidecar: { read_log_tail: read } });
    render(<LogViewerDialog open onClose={vi.fn()} />);
    await advance(100);
    const view = screen.getByTestId('log-view');
    Object.defineProperty(view, 'scrollHeight', { configurable: true, value: 2000 });
    Object.defineProperty(view, 'clientHeight', { configurable: true, value: 300 });
    view.scrollTop = 1000;
    fireEvent.scroll(view);
    const jump = screen.getByRole('button', { name: 'Jump to latest log entry' });
    log.lines.push('line 51');
    await advance(3100);
    expect(view.scrollTop).toBe(1000);
    act(() => jump.click());
    expect(view.scrollTop).toBe(2000);
    expect(screen.queryByRole('button', { name: 'Jump to latest log entry' })).not.toBeInTheDocument();
  });

  it('stops reading and forgets everything when closed', async () => {
    const { read } = fakeLog(10);
    const bridge = installBridge({ sidecar: { read_log_tail: read } });
    const onClose = vi.fn();
    const { rerender } = render(<LogViewerDialog open onClose={onClose} />);
    await advance(0);
    act(() => screen.getByRole('button', { name: 'Close log viewer' }).click());
    fireEvent.click(screen.getByTestId('log-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(2);
    rerender(<LogViewerDialog open={false} onClose={onClose} />);
    await advance(9000);
    expect(bridge.sidecarCalls('read_log_tail')).toHaveLength(1);
    rerender(<LogViewerDialog open onClose={onClose} />);
    await advance(0);
    expect(bridge.sidecarCalls('read_log_tail')[1]).toEqual({ lines: 200 });
  });
});
