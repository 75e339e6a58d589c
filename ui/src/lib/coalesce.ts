/**
 * Wraps a reload so that a burst of triggers costs at most two runs: one in flight and one queued
 * behind it. Every trigger that arrives while a run is in flight joins the queued one, which starts
 * when the current one settles and so sees everything the triggers announced. The promise settles
 * when the run that covers the trigger has finished.
 */
export function coalesce(run: () => Promise<void>): () => Promise<void> {
  let inFlight: Promise<void> | null = null;
  let queued: Promise<void> | null = null;

  const start = (): Promise<void> => {
    const current = (async () => {
      try {
        await run();
      } finally {
        inFlight = null;
      }
    })();
    inFlight = current;
    return current;
  };

  return () => {
    if (!inFlight) return start();
    if (!queued) {
      // After the run in flight, however it ended.
      const next = () => {
        queued = null;
        return start();
      };
      queued = inFlight.then(next, next);
    }
    return queued;
  };
}
