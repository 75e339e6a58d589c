import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { callBackend, errorText } from '../native/backend';
import { base64ToBytes } from './faxFiles';
import { renderPdfToImages } from './renderPdf';
import { ZoomablePreview } from './ZoomablePreview';

export const FAX_PAGE_ZOOMED_HEIGHT = 500;

interface PagesState {
  pages: string[];
  index: number;
  loading: boolean;
  error: string | null;
}

const LOADING: PagesState = { pages: [], index: 0, loading: true, error: null };

/** Fetches one fax's PDF from the fax service and shows its pages one at a time. */
export function FaxPagesView({ faxId, pdfUrl }: { faxId: string; pdfUrl?: string }) {
  const [state, setState] = useState<PagesState>(LOADING);

  useEffect(() => {
    // Stepping through the list quickly starts several loads; only the fax now shown may land.
    let current = true;
    setState(LOADING);
    const load = async () => {
      try {
        const reply = await callBackend('get_fax_pdf', { fax_id: faxId, pdf_url: pdfUrl });
        if (!current) return;
        if (reply?.error || !reply?.data) {
          setState({ ...LOADING, loading: false, error: reply?.error || 'No PDF data received' });
          return;
        }
        const { pages } = await renderPdfToImages(base64ToBytes(reply.data));
        if (current) setState({ pages, index: 0, loading: false, error: null });
      } catch (e) {
        if (current) setState({ ...LOADING, loading: false, error: errorText(e) });
      }
    };
    void load();
    return () => {
      current = false;
    };
  }, [faxId, pdfUrl]);

  const { pages, index, loading, error } = state;
  if (loading) {
    return (
      <div className="flex h-[320px] flex-col items-center justify-center gap-2 rounded-lg bg-background text-sm text-text-muted">
        <Loader2 className="h-6 w-6 animate-spin text-accent" aria-hidden />
        Loading fax pages...
      </div>
    );
  }
  if (error || pages.length === 0) {
    return (
      <div className="flex h-[240px] items-center justify-center rounded-lg bg-background p-4 text-center text-sm text-text-muted">
        <span className={error ? 'text-error' : undefined}>{error ?? 'No pages available'}</span>
      </div>
    );
  }

  const go = (to: number) => setState((s) => ({ ...s, index: to }));
  return (
    <div>
      <ZoomablePreview maxZoomedHeight={FAX_PAGE_ZOOMED_HEIGHT}>
        <div className="flex min-h-[240px] items-center justify-center rounded-lg bg-background">
          <img
            src={pages[index]}
            alt={`Page ${index + 1} of ${pages.length}`}
            className="max-h-[400px] max-w-full object-contain shadow"
          />
        </div>
      </ZoomablePreview>
      {pages.length > 1 && (
        <div className="mt-2 flex items-center justify-center gap-3 text-sm">
          <button
            type="button"
            disabled={index === 0}
            onClick={() => go(index - 1)}
            className="rounded-md border border-border px-2 py-1 text-text-secondary hover:bg-background disabled:opacity-40"
          >
            ← Prev
          </button>
          <span className="text-text-secondary">
            Page {index + 1} of {pages.length}
          </span>
          <button
            type="button"
            disabled={index === pages.length - 1}
            onClick={() => go(index + 1)}
            className="rounded-md border border-border px-2 py-1 text-text-secondary hover:bg-background disabled:opacity-40"
          >
            Next →
          </button>
        </div>
      )}
    </div>
  );
}
