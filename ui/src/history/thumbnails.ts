import { callBackend, onEvent } from '../native/backend';

/**
 * Thumbnails for the history list. Only rows on screen ask, and at most a few requests are under
 * way at once: each one is a fax-service download, and a list of 800 rows asking together would
 * queue the user's own commands behind them. A row that scrolls away before its turn gives its
 * place up.
 */
export const MAX_THUMBNAILS_IN_FLIGHT = 4;

interface Job {
  faxId: string;
  done: (data: string | null) => void;
}

const waiting: Job[] = [];
let inFlight = 0;

function pump(): void {
  while (inFlight < MAX_THUMBNAILS_IN_FLIGHT && waiting.length > 0) {
    const job = waiting.shift()!;
    inFlight += 1;
    callBackend('get_fax_thumbnail', { fax_id: job.faxId })
      .then(
        (reply) => job.done(typeof reply?.thumbnail === 'string' && reply.thumbnail ? reply.thumbnail : null),
        () => job.done(null),
      )
      .finally(() => {
        inFlight -= 1;
        pump();
      });
  }
}

/** Queues one request; `cancel` drops it while it still waits (an answer under way is ignored). */
export function requestThumbnail(faxId: string, onData: (data: string) => void): () => void {
  let live = true;
  const job: Job = {
    faxId,
    done: (data) => {
      if (live && data) onData(data);
    },
  };
  waiting.push(job);
  pump();
  return () => {
    live = false;
    const at = waiting.indexOf(job);
    if (at >= 0) waiting.splice(at, 1);
  };
}

// One bridge subscription for every row that still waits for an image, not one per row.
const refreshWatchers = new Set<() => void>();
let stopRefreshWatch: (() => void) | null = null;

export function onTokenRefreshed(watcher: () => void): () => void {
  refreshWatchers.add(watcher);
  stopRefreshWatch ??= onEvent('token_refreshed', () => [...refreshWatchers].forEach((w) => w()));
  return () => {
    refreshWatchers.delete(watcher);
    if (refreshWatchers.size === 0 && stopRefreshWatch) {
      stopRefreshWatch();
      stopRefreshWatch = null;
    }
  };
}

/** Forgets queued work between tests. */
export function resetThumbnailsForTests(): void {
  waiting.length = 0;
  inFlight = 0;
  refreshWatchers.clear();
  stopRefreshWatch = null;
}
