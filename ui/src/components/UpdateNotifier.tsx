import { Download, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from '../native/backend';
import { isNativeHost, processControl, updater } from '../native/framework';
import { ReleaseNotesDialog, type ReleaseNotes } from './ReleaseNotesDialog';

export const FIRST_CHECK_DELAY_MS = 5000;
export const CHECK_INTERVAL_MS = 14_400_000;
export const CHECK_ERROR_SHOWN_MS = 10_000;
export const RELAUNCH_DELAY_MS = 2000;
export const NOTES_PREVIEW_LIMIT = 120;

type Status = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'error';

const TITLES: Record<Exclude<Status, 'idle' | 'checking'>, string> = {
  available: 'Update Available',
  downloading: 'Downloading Update',
  ready: 'Restarting...',
  error: 'Update Error',
};

/**
 * Looks for a newer Quorvel in the background and installs it when the user agrees. The core
 * checks the package's signature before installing; the card only shows how far it got.
 */
export function UpdateNotifier() {
  const [status, setStatus] = useState<Status>('idle');
  const [update, setUpdate] = useState<ReleaseNotes | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [error, setError] = useState('');
  const [dismissed, setDismissed] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const statusRef = useRef<Status>('idle');
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const moveTo = useCallback((next: Status) => {
    statusRef.current = next;
    setStatus(next);
    // A card closed while it downloaded comes back for the outcome.
    if (next === 'error' || next === 'ready') setDismissed(false);
  }, []);

  const later = useCallback((fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);

  const check = useCallback(async () => {
    // A check must not hide a download under way or the restart that follows it.
    if (statusRef.current === 'downloading' || statusRef.current === 'ready') return;
    moveTo('checking');
    try {
      const found = await updater.check();
      if (found) {
        setUpdate({ version: found.version, body: found.body ?? '', date: found.date ?? null });
        setDismissed(false);
        moveTo('available');
      } else {
        moveTo('idle');
      }
    } catch (e) {
      console.error('[updater] check failed:', e);
      setError(errorText(e));
      moveTo('error');
      later(() => {
        if (statusRef.current === 'error') moveTo('idle');
      }, CHECK_ERROR_SHOWN_MS);
    }
  }, [later, moveTo]);

  useEffect(() => {
    if (!isNativeHost()) return;
    const pending = timers.current;
    const first = setTimeout(() => void check(), FIRST_CHECK_DELAY_MS);
    const every = setInterval(() => void check(), CHECK_INTERVAL_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      for (const t of pending) clearTimeout(t);
      pending.clear();
    };
  }, [check]);

  const install = async () => {
    moveTo('downloading');
    setProgress(null);
    let total = 0;
    let received = 0;
    try {
      await updater.downloadAndInstall((e) => {
        if (e.event === 'Started') {
          total = e.data.contentLength ?? 0;
        } else if (e.event === 'Progress') {
          received += e.data.chunkLength;
          if (total > 0) setProgress(Math.min(100, Math.round((received / total) * 100)));
        } else {
          setProgress(100);
        }
      });
      moveTo('ready');
      later(() => void processControl.restart().catch(() => undefined), RELAUNCH_DELAY_MS);
    } catch (e) {
      console.error('[updater] download failed:', e);
      setError(errorText(e));
      moveTo('error');
    }
  };

  const hidden = status === 'idle' || status === 'checking' || dismissed;
  const notes = update?.body ?? '';

  return (
    <>
      {!hidden && (
        <section
          aria-labelledby="update-card-title"
          // Below every dialog (z-50 and up): an open dialog is what the user works in.
          className="fixed bottom-4 right-4 z-40 w-[380px] max-w-[calc(100vw-2rem)] rounded-xl border border-border bg-surface p-4 shadow-xl"
        >
          <div className="mb-2 flex items-center justify-between gap-2">
            <h2 id="update-card-title" className="flex items-center gap-2 text-sm font-semibold text-text-primary">
              <Download size={16} className={status === 'error' ? 'text-error' : 'text-accent'} aria-hidden />
              {TITLES[status as keyof typeof TITLES]}
            </h2>
            <button
              type="button"
              aria-label="Dismiss"
              className="shrink-0 rounded p-1 text-text-muted hover:bg-background hover:text-text-primary"
              onClick={() => setDismissed(true)}
            >
              <X size={16} aria-hidden />
            </button>
          </div>

          {status === 'available' && update && (
            <>
              <p className="text-sm text-text-secondary">
                Version <span className="font-semibold text-text-primary">{update.version}</span> is available.
              </p>
              {notes && <p className="mt-2 line-clamp-3 whitespace-pre-line break-words text-xs text-text-muted">{notes}</p>}
              {notes.length > NOTES_PREVIEW_LIMIT && (
                <button
                  type="button"
                  className="mt-1 text-xs font-medium text-accent hover:underline"
                  onClick={() => setNotesOpen(true)}
                >
                  Read more...
                </button>
              )}
              <div className="mt-3 flex justify-end gap-2">
                <button
                  type="button"
                  className="rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background"
                  onClick={() => setDismissed(true)}
                >
                  Later
                </button>
                <button
                  type="button"
                  className="rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-white hover:bg-accent-hover"
                  onClick={() => void install()}
                >
                  Update Now
                </button>
              </div>
            </>
          )}

          {status === 'downloading' && (
            <>
              <p className="text-sm text-text-secondary">{`Downloading ${update?.version ?? ''}...`}</p>
              <div
                role="progressbar"
                aria-label="Update download"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={progress ?? undefined}
                className="mt-2 h-2 overflow-hidden rounded-full bg-background"
              >
                <div
                  className="h-full rounded-full bg-accent transition-[width]"
                  style={{ width: `${progress ?? 0}%` }}
                />
              </div>
              {progress !== null && <p className="mt-1 text-right text-xs text-text-muted">{`${progress}%`}</p>}
            </>
          )}

          {status === 'ready' && <p className="text-sm text-text-secondary">Update installed. Restarting Quorvel...</p>}

          {status === 'error' && (
            // An error may carry a long file path: it wraps anywhere rather than run out of the card.
            <p className="max-h-40 overflow-y-auto whitespace-pre-line text-sm text-error [overflow-wrap:anywhere]">
              {error || 'Failed to check for updates.'}
            </p>
          )}
        </section>
      )}
      {notesOpen && update && <ReleaseNotesDialog update={update} onClose={() => setNotesOpen(false)} />}
    </>
  );
}
