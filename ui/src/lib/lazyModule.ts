/**
 * A part of the page fetched on first use rather than with the page. Once it is in, `run` calls
 * straight through, so later uses behave exactly as a static import would; a failed fetch is
 * tried again on the next use.
 */
export interface LazyModule<T> {
  /** The module if it has already been fetched. */
  current(): T | null;
  /** Fetches the module once, sharing the fetch among callers. */
  load(): Promise<T>;
  /** Calls `withModule` with the module: at once when it is in, else when the fetch ends. */
  run(withModule: (module: T) => void): void;
}

export function lazyModule<T>(name: string, fetch: () => Promise<T>): LazyModule<T> {
  let module: T | null = null;
  let pending: Promise<T> | null = null;
  const load = () =>
    (pending ??= fetch().then(
      (m) => (module = m),
      (e: unknown) => {
        pending = null;
        throw e;
      },
    ));
  return {
    current: () => module,
    load,
    run(withModule) {
      if (module) withModule(module);
      else load().then(withModule, (e: unknown) => console.warn(`${name}: could not load:`, e));
    },
  };
}
