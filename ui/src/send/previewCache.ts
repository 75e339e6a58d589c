// Rendered pages of staged attachments, kept for the page's life so that stepping through the
// preview or re-rendering the panel does not render a document twice.
import { useSyncExternalStore } from 'react';

export interface RenderedPreview {
  pages: string[];
  totalPages: number;
}

const cache = new Map<string, RenderedPreview>();
const listeners = new Set<() => void>();
let version = 0;

function changed(): void {
  version++;
  for (const l of [...listeners]) l();
}

export function getCachedPreview(key: string): RenderedPreview | undefined {
  return cache.get(key);
}

export function setCachedPreview(key: string, preview: RenderedPreview): void {
  cache.set(key, preview);
  changed();
}

export function clearPreviewCache(): void {
  if (cache.size === 0) return;
  cache.clear();
  changed();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** A number that changes whenever the cache does, for components that read page counts. */
export function usePreviewCacheVersion(): number {
  return useSyncExternalStore(subscribe, () => version);
}
