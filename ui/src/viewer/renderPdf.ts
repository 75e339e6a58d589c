// Draws the pages of a PDF as JPEG images, for the fax viewer and the send panel's preview.
//
// The page runs under a strict content policy on its own scheme: no eval, nothing remote. So the
// PDF library's worker and its image decoders are files of our own build, loaded by address from
// the page's origin, and the library is told not to compile font programs with eval.
import type { PDFDocumentLoadingTask, PDFWorker } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
// The decoders of fax images (CCITT, JBIG2), of JPEG 2000 and of ICC colours. The library looks
// them up by their own names in one folder, so the build keeps these names (vite.config.ts).
import jbig2WasmUrl from 'pdfjs-dist/wasm/jbig2.wasm?url';
import openjpegWasmUrl from 'pdfjs-dist/wasm/openjpeg.wasm?url';
import qcmsWasmUrl from 'pdfjs-dist/wasm/qcms_bg.wasm?url';

export const MAX_RENDERED_PAGES = 50;
/** 120 pixels per inch for the document's 72 units per inch. */
export const RENDER_SCALE = 120 / 72;
export const JPEG_QUALITY = 0.75;

export interface RenderedPdf {
  /** JPEG data URLs, in page order. */
  pages: string[];
  /** The document's page count; more than pages.length when the document was cut short. */
  totalPages: number;
}

type PdfJs = typeof import('pdfjs-dist');

interface Renderer {
  pdfjs: PdfJs;
  worker: PDFWorker;
}

let renderer: Promise<Renderer> | null = null;

// The bundler's asset addresses are paths from the site root, so they resolve against the page.
const WASM_FILES = [jbig2WasmUrl, openjpegWasmUrl, qcmsWasmUrl];
const wasmFolder = () => new URL('.', new URL(WASM_FILES[0], document.baseURI)).href;

// The library is large, so it loads on the first render rather than with the page. One worker
// serves every document: documents opened at the same time (viewer and send preview) share it,
// and closing one document leaves the worker to the others.
function loadRenderer(): Promise<Renderer> {
  renderer ??= import('pdfjs-dist').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = new URL(workerUrl, document.baseURI).href;
    return { pdfjs, worker: new pdfjs.PDFWorker() };
  });
  return renderer.catch((e) => {
    renderer = null;
    throw e;
  });
}

async function bytesOf(source: Uint8Array | ArrayBuffer | Blob): Promise<Uint8Array> {
  if (source instanceof Blob) return new Uint8Array(await source.arrayBuffer());
  // The library takes its data over to the worker, which empties the buffer it was given; the
  // caller may still need its bytes (the send panel keeps them for the next preview).
  return source instanceof Uint8Array ? source.slice() : new Uint8Array(source.slice(0));
}

/** Renders pages 1 to maxPages of a PDF, one after another, as JPEG data URLs. */
export async function renderPdfToImages(
  source: Uint8Array | ArrayBuffer | Blob,
  maxPages: number = MAX_RENDERED_PAGES,
): Promise<RenderedPdf> {
  const data = await bytesOf(source);
  const { pdfjs, worker } = await loadRenderer();
  const task: PDFDocumentLoadingTask = pdfjs.getDocument({
    data,
    worker,
    wasmUrl: wasmFolder(),
    isEvalSupported: false,
  });
  try {
    const doc = await task.promise;
    const totalPages = doc.numPages;
    const pages: string[] = [];
    const last = Math.min(totalPages, Math.max(0, maxPages));
    for (let n = 1; n <= last; n++) {
      const page = await doc.getPage(n);
      try {
        const viewport = page.getViewport({ scale: RENDER_SCALE });
        const canvas = document.createElement('canvas');
        canvas.width = Math.ceil(viewport.width);
        canvas.height = Math.ceil(viewport.height);
        const context = canvas.getContext('2d');
        if (!context) throw new Error('Cannot draw the page: no canvas available');
        await page.render({ canvas, canvasContext: context, viewport }).promise;
        pages.push(canvas.toDataURL('image/jpeg', JPEG_QUALITY));
        // Let go of the pixels now instead of when the collector gets round to it: a long fax
        // would otherwise hold dozens of full-page canvases at once.
        canvas.width = 0;
        canvas.height = 0;
      } finally {
        page.cleanup();
      }
    }
    return { pages, totalPages };
  } finally {
    await task.destroy().catch(() => undefined);
  }
}

/** Test hook: forget the loaded library so the next render loads it again. */
export function resetPdfRendererForTests(): void {
  renderer = null;
}
