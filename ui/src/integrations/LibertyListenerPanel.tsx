import { useCallback, useEffect, useRef, useState } from 'react';
import { callBackend } from '../native/backend';
import type { LibertyStatus } from '../native/types';
import { buttonClass } from '../settings/shared';

const STOPPED: LibertyStatus = { running: false, jobs: [] };
const SHOWN_JOBS = 10;

function jobPillClass(status: string): string {
  if (status === 'success') return 'bg-success/10 text-success';
  if (status === 'error') return 'bg-error/10 text-error';
  return 'bg-blue-500/10 text-blue-700 dark:text-blue-300';
}

async function readStatus(): Promise<LibertyStatus> {
  try {
    const r = await callBackend('liberty_get_status');
    return { running: r?.running === true, jobs: Array.isArray(r?.jobs) ? r.jobs : [] };
  } catch {
    return STOPPED;
  }
}

/** The LibertyRx listener's state, read once when shown; the user refreshes it by acting. */
export function LibertyListenerPanel() {
  const [status, setStatus] = useState<LibertyStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);

  const refresh = useCallback(async () => {
    const s = await readStatus();
    if (mounted.current) setStatus(s);
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    return () => {
      mounted.current = false;
    };
  }, [refresh]);

  const run = async (work: () => Promise<unknown>, thenRefresh: boolean) => {
    setBusy(true);
    try {
      await work();
    } catch {
      // a listener that did not start or stop shows so in the status read below
    }
    if (thenRefresh) await refresh();
    if (mounted.current) setBusy(false);
  };

  if (!status) {
    return <p className="text-sm text-text-muted">Checking listener status...</p>;
  }
  const running = status.running;
  return (
    <div className="rounded-lg border border-border bg-background p-3" data-testid="liberty-listener">
      <div className="flex items-center gap-2">
        <span
          className={`h-2.5 w-2.5 rounded-full ${running ? 'bg-success' : 'bg-text-muted'}`}
          data-testid="listener-dot"
          aria-hidden
        />
        <span className="text-sm font-medium text-text-primary">Listener {running ? 'Running' : 'Stopped'}</span>
        <div className="ml-auto flex gap-2">
          <button
            type="button"
            className={buttonClass}
            disabled={busy}
            onClick={() => void run(() => callBackend('liberty_fetch_vendor_auth'), false)}
          >
            Refresh Vendor Auth
          </button>
          <button
            type="button"
            className={buttonClass}
            disabled={busy}
            onClick={() =>
              void run(() => callBackend(running ? 'liberty_stop_listener' : 'liberty_start_listener'), true)
            }
          >
            {busy ? '...' : running ? 'Stop' : 'Start'}
          </button>
        </div>
      </div>
      {status.jobs.length > 0 && (
        <div className="mt-3">
          <div className="mb-1 text-xs font-semibold text-text-muted">Recent jobs:</div>
          <ul className="max-h-40 overflow-y-auto" aria-label="Recent jobs">
            {status.jobs.slice(0, SHOWN_JOBS).map((job) => (
              <li key={job.id} className="flex items-center justify-between py-0.5 text-xs">
                <span className="font-mono text-text-secondary">{job.to_number}</span>
                <span className={`rounded-full px-2 py-0.5 font-semibold ${jobPillClass(job.status)}`}>
                  {job.status}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
