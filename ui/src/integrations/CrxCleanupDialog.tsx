import { useEffect, useState } from 'react';
import { AlertTriangle } from 'lucide-react';
import { Modal } from '../components/Modal';
import { useToast } from '../components/ToastProvider';
import { callBackend, errorText, onEvent } from '../native/backend';
import type { CrxCleanupPrompt } from '../native/types';
import { buttonClass, primaryButtonClass } from '../settings/shared';

function promptOf(payload: unknown): CrxCleanupPrompt | null {
  if (!payload || typeof payload !== 'object') return null;
  const { record_count, winrx_path } = payload as Record<string, unknown>;
  if (typeof record_count !== 'number' || !(record_count > 0)) return null;
  return { record_count, winrx_path: typeof winrx_path === 'string' ? winrx_path : undefined };
}

/** Offers to clear Computer-Rx queue records left from an earlier run, so they are not sent twice. */
export function CrxCleanupDialog({ sidecarReady }: { sidecarReady: boolean }) {
  const toast = useToast();
  const [prompt, setPrompt] = useState<CrxCleanupPrompt | null>(null);
  const [clearing, setClearing] = useState(false);

  useEffect(() => {
    if (!sidecarReady) return;
    let live = true;
    const unlisten = onEvent('crx_cleanup_prompt', (payload) => {
      const next = promptOf(payload);
      if (next) setPrompt(next);
    });
    // The sidecar asks once, when its watch begins; a page that was not listening yet (a slow
    // start, a reload) takes the question that still waits for an answer.
    callBackend('crx_get_cleanup_prompt').then(
      (payload) => {
        const next = promptOf(payload);
        if (live && next) setPrompt(next);
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten();
    };
  }, [sidecarReady]);

  if (!prompt) return null;
  const count = prompt.record_count;

  const skip = () => {
    setPrompt(null);
    toast.info('Stale records were not cleared. They may cause duplicate sends.');
    // The sidecar holds the records until it hears the answer.
    callBackend('crx_release_stale_records').catch(() => {});
  };

  const clear = async () => {
    setClearing(true);
    try {
      const r = await callBackend('crx_clear_stale_records');
      if (r?.ok) toast.success(`Cleared ${r.cleared ?? 0} stale Computer-Rx record(s)`);
      else toast.error(r?.error || 'Failed to clear records');
    } catch (e) {
      toast.error(errorText(e));
    }
    setClearing(false);
    setPrompt(null);
  };

  return (
    <Modal
      layer="z-[110]"
      backdrop="bg-black/60 backdrop-blur-sm"
      role="alertdialog"
      labelledBy="crx-cleanup-title"
      className="w-[460px] max-w-full p-5"
    >
      <div className="mb-3 flex items-center gap-2">
        <AlertTriangle className="h-5 w-5 text-warning" aria-hidden />
        <h3 id="crx-cleanup-title" className="text-base font-semibold text-text-primary">
          Computer-Rx Integration
        </h3>
      </div>
      <p className="mb-2 text-sm text-text-secondary">
        Quorvel detected <strong>{count}</strong> pending fax record{count === 1 ? '' : 's'} from a previous
        session in the Computer-Rx queue.
      </p>
      <p className="mb-2 text-sm text-text-secondary">
        These records may have already been processed. Clearing them prevents duplicate fax sends. If you're
        unsure, it's safe to clear — Computer-Rx will re-queue any pending items.
      </p>
      {prompt.winrx_path && (
        <p className="mb-2 truncate text-xs text-text-muted" title={prompt.winrx_path}>
          Path: <span className="font-mono">{prompt.winrx_path}</span>
        </p>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className={buttonClass} disabled={clearing} onClick={skip}>
          Skip
        </button>
        <button type="button" className={primaryButtonClass} disabled={clearing} onClick={() => void clear()}>
          {clearing ? 'Clearing...' : 'Clear Records'}
        </button>
      </div>
    </Modal>
  );
}
