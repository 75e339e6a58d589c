import { useCallback, useEffect, useRef, useState } from 'react';
import { ArrowDown } from 'lucide-react';
import { Modal } from '../components/Modal';
import { callBackend, errorText } from '../native/backend';
import { buttonClass } from './shared';

export const LOG_TAIL_LINES = 200;
export const LOG_POLL_MS = 3000;
export const SCROLL_DELAY_MS = 50;
const FOLLOW_SLACK_PX = 40;

function lineTone(line: string): string {
  if (line.includes('ERROR')) return 'text-error';
  if (line.includes('WARNING')) return 'text-warning';
  return 'text-text-primary';
}

async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    area.select();
    document.execCommand('copy');
    area.remove();
  }
}

/** Shows the tail of the fax sidecar's log and follows it while it grows. */
export function LogViewerDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [lines, setLines] = useState<string[]>([]);
  const [logPath, setLogPath] = useState('');
  const [total, setTotal] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [following, setFollowing] = useState(true);
  const position = useRef(0);
  const view = useRef<HTMLDivElement>(null);

  const atBottom = () => {
    const el = view.current;
    return !el || el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
  };
  const scrollToBottom = useCallback(() => {
    const el = view.current;
    if (el) el.scrollTop = el.scrollHeight;
    setFollowing(true);
  }, []);

  useEffect(() => {
    if (!open) {
      setLines([]);
      setLogPath('');
      setTotal(0);
      setError(null);
      setFollowing(true);
      position.current = 0;
      return;
    }
    let closed = false;
    // One read at a time: a slow read must finish before the next starts from its new position,
    // or the same lines would be appended twice.
    let inFlight = false;
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (fn: () => void) => {
      const t = setTimeout(() => {
        timers.delete(t);
        if (!closed) fn();
      }, SCROLL_DELAY_MS);
      timers.add(t);
    };

    const first = async () => {
      inFlight = true;
      setLoading(true);
      try {
        const r = await callBackend('read_log_tail', { lines: LOG_TAIL_LINES });
        if (closed) return;
        setLines(Array.isArray(r?.lines) ? r.lines : []);
        setLogPath(r?.log_path ?? '');
        const t = Number(r?.total_lines) || 0;
        setTotal(t);
        position.current = t;
        if (r?.error) setError(r.error);
        later(scrollToBottom);
      } catch (e) {
        if (!closed) setError(errorText(e));
      } finally {
        inFlight = false;
        if (!closed) setLoading(false);
      }
    };

    const next = async () => {
      if (inFlight) return;
      inFlight = true;
      const from = position.current;
      try {
        const r = await callBackend('read_log_tail', { after_line: from });
        if (closed || r?.error) return;
        const t = Number(r?.total_lines) || 0;
        // A log that shrank was rotated: read the new file from its start next time.
        if (t < from) {
          position.current = 0;
          return;
        }
        const added = Array.isArray(r?.lines) ? r.lines : [];
        if (added.length === 0) return;
        const follow = atBottom();
        setLines((prev) => [...prev, ...added]);
        setTotal(t);
        position.current = t;
        if (follow) later(scrollToBottom);
      } catch {
        // a missed read is retried at the next tick
      } finally {
        inFlight = false;
      }
    };

    void first();
    const tick = setInterval(() => void next(), LOG_POLL_MS);
    return () => {
      closed = true;
      clearInterval(tick);
      timers.forEach(clearTimeout);
    };
  }, [open, scrollToBottom]);

  if (!open) return null;

  let body;
  if (loading && lines.length === 0) body = <p className="p-4 text-sm text-text-muted">Loading log...</p>;
  else if (error && lines.length === 0) body = <p className="p-4 text-sm text-error">{error}</p>;
  else if (lines.length === 0) body = <p className="p-4 text-sm text-text-muted">No log entries</p>;
  else {
    body = lines.map((l, i) => (
      <div key={i} data-testid="log-line" className={`whitespace-pre-wrap break-all font-mono text-xs ${lineTone(l)}`}>
        {l}
      </div>
    ));
  }

  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/60 backdrop-blur-sm"
      testId="log-backdrop"
      labelledBy="log-viewer-title"
      className="flex max-h-[85vh] w-[800px] max-w-full flex-col"
      title="Log Viewer"
      closeLabel="Close log viewer"
      headerActions={
        <>
          <button type="button" className={buttonClass} onClick={() => void copyText(lines.join('\n'))}>
            Copy All
          </button>
          <button type="button" className={buttonClass} onClick={() => setLines([])}>
            Clear
          </button>
        </>
      }
      onClose={onClose}
    >
      <div className="relative">
        <div
          ref={view}
          data-testid="log-view"
          onScroll={() => setFollowing(atBottom())}
          className="min-h-[300px] overflow-y-auto bg-background px-4 py-2"
          style={{ maxHeight: '60vh' }}
        >
          {body}
        </div>
        {!following && lines.length > 0 && (
          <button
            type="button"
            aria-label="Jump to latest log entry"
            onClick={scrollToBottom}
            className="absolute right-4 bottom-4 rounded-full bg-accent p-2 text-white shadow-lg hover:bg-accent-hover"
          >
            <ArrowDown className="h-4 w-4" aria-hidden />
          </button>
        )}
      </div>
      <div className="flex items-center justify-between border-t border-border px-5 py-2 text-xs text-text-secondary">
        <span className="truncate" title={logPath || undefined}>
          {logPath || 'No log path'}
        </span>
        <span data-testid="log-count">
          {`${lines.length}${lines.length === 1 ? ' line' : ' lines'} shown`}
          {total > 0 ? ` / ${total} total` : ''}
        </span>
      </div>
    </Modal>
  );
}
