import { useEffect, useState } from 'react';
import type { ExpertDocument } from './coverConfig';
import type { PlaceholderValues } from './buildExpertCoverHtml';

// The expert cover is written in the rich-text editor's document form, and turning it into HTML
// needs the editor's schema and runtime. Most pharmacies use the simple cover, so that code is
// fetched the first time an expert cover is previewed rather than with the page.
type Builder = typeof import('./buildExpertCoverHtml');

let builder: Builder | null = null;
let loading: Promise<Builder> | null = null;

/** Fetches the HTML builder once; a failed fetch may be tried again later. */
export function loadExpertCoverHtml(): Promise<Builder> {
  loading ??= import('./buildExpertCoverHtml').then(
    (m) => (builder = m),
    (e: unknown) => {
      loading = null;
      throw e;
    },
  );
  return loading;
}

/**
 * The expert cover's HTML for this fax, or null while the builder is still being fetched. A
 * builder that cannot be fetched gives an empty cover, as a document it cannot read does.
 */
export function useExpertCoverHtml(doc: ExpertDocument, values: PlaceholderValues): string | null {
  const [ready, setReady] = useState<Builder | null>(builder);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (ready || failed) return;
    let live = true;
    loadExpertCoverHtml().then(
      (m) => live && setReady(m),
      (e: unknown) => {
        console.warn('expert cover: could not load the HTML builder:', e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [ready, failed]);
  if (ready) return ready.buildExpertCoverHtml(doc, values);
  return failed ? '' : null;
}
