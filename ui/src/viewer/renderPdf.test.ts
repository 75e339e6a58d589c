import { beforeEach, describe, expect, it, vi } from 'vitest';
import { JPEG_QUALITY, RENDER_SCALE, renderPdfToImages, resetPdfRendererForTests } from './renderPdf';

// The PDF library cannot draw in jsdom; this stand-in records what the renderer asks of it.
const lib = vi.hoisted(() => {
  const state = {
    numPages: 1,
    openError: null as Error | null,
    renderErrorOnPage: 0,
    getDocumentCalls: [] as Record<string, unknown>[],
    receivedBytes: [] as Uint8Array[],
    renderedPages: [] as number[],
    cleanedPages: [] as number[],
    destroyed: 0,
    workersCreated: 0,
  };
  const GlobalWorkerOptions = { workerSrc: '' };
  class PDFWorker {
    constructor() {
      state.workersCreated++;
    }
  }
  function getDocument(params: { data: Uint8Array }) {
    state.getDocumentCalls.push(params);
    // The real library hands the buffer over to its worker, leaving the sender's copy empty.
    state.receivedBytes.push(structuredClone(params.data, { transfer: [params.data.buffer] }));
    const doc = {
      numPages: state.numPages,
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792.5 * scale }),
        render: () => ({
          promise:
            n === state.renderErrorOnPage
              ? Promise.reject(new Error(`bad page ${n}`))
              : Promise.resolve().then(() => void state.renderedPages.push(n)),
        }),
        cleanup: () => void state.cleanedPages.push(n),
      }),
    };
    return {
      promise: state.openError ? Promise.reject(state.openError) : Promise.resolve(doc),
      destroy: async () => void state.destroyed++,
    };
  }
  return { state, GlobalWorkerOptions, PDFWorker, getDocument };
});

vi.mock('pdfjs-dist', () => ({
  GlobalWorkerOptions: lib.GlobalWorkerOptions,
  PDFWorker: lib.PDFWorker,
  getDocument: lib.getDocument,
}));

const canvasSizes: { width: number; height: number }[] = [];

beforeEach(() => {
  Object.assign(lib.state, {
    numPages: 1,
    openError: null,
    renderErrorOnPage: 0,
    getDocumentCalls: [],
    receivedBytes: [],
    renderedPages: [],
    cleanedPages: [],
    destroyed: 0,
    workersCreated: 0,
  });
  resetPdfRendererForTests();
  canvasSizes.length = 0;
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    canvasSizes.push({ width: this.width, height: this.height });
    return {} as CanvasRenderingContext2D;
  } as never);
  let n = 0;
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(
    (type?: string, quality?: unknown) => `data:${type};base64,page${++n}@${quality}`,
  );
});

const pdfBytes = () => new TextEncoder().encode('%PDF-1.4 fake');

describe('renderPdfToImages', () => {
  it.each([
    { numPages: 3, maxPages: undefined, rendered: 3 },
    { numPages: 60, maxPages: undefined, rendered: 50 },
    { numPages: 5, maxPages: 2, rendered: 2 },
    { numPages: 0, maxPages: undefined, rendered: 0 },
  ])('renders $rendered of $numPages pages (limit $maxPages)', async ({ numPages, maxPages, rendered }) => {
    lib.state.numPages = numPages;
    const result = await renderPdfToImages(pdfBytes(), maxPages);

    expect(result.totalPages).toBe(numPages);
    expect(result.pages).toHaveLength(rendered);
    expect(lib.state.renderedPages).toEqual(Array.from({ length: rendered }, (_, i) => i + 1));
    expect(lib.state.cleanedPages).toEqual(lib.state.renderedPages);
    expect(lib.state.destroyed).toBe(1);
  });

  it('draws each page at 120 dpi into a JPEG data URL of quality 0.75', async () => {
    lib.state.numPages = 2;
    const { pages } = await renderPdfToImages(pdfBytes());

    expect(RENDER_SCALE).toBeCloseTo(5 / 3);
    expect(pages).toEqual([`data:image/jpeg;base64,page1@${JPEG_QUALITY}`, `data:image/jpeg;base64,page2@0.75`]);
    // A letter page: 612 x 792.5 units at 5/3, rounded up to whole pixels.
    expect(canvasSizes[0]).toEqual({ width: 1020, height: 1321 });
  });

  it('reads a file object and leaves the caller its own bytes', async () => {
    const bytes = pdfBytes();
    await renderPdfToImages(bytes);
    await renderPdfToImages(new Blob([pdfBytes()], { type: 'application/pdf' }));

    expect(bytes.byteLength).toBeGreaterThan(0);
    expect(lib.state.receivedBytes.map((b) => new TextDecoder().decode(b))).toEqual([
      '%PDF-1.4 fake',
      '%PDF-1.4 fake',
    ]);
  });

  it('sets up one same-origin module worker for every document and never asks for eval', async () => {
    await renderPdfToImages(pdfBytes());
    await renderPdfToImages(pdfBytes());

    expect(lib.state.workersCreated).toBe(1);
    const workerSrc = new URL(lib.GlobalWorkerOptions.workerSrc);
    expect(workerSrc.origin).toBe(window.location.origin);
    expect(workerSrc.pathname).toMatch(/pdf\.worker.*\.mjs$/);
    const [first, second] = lib.state.getDocumentCalls;
    expect(first.worker).toBe(second.worker);
    expect(first.isEvalSupported).toBe(false);
    expect(new URL(String(first.wasmUrl)).origin).toBe(window.location.origin);
    expect(String(first.wasmUrl)).toMatch(/\/$/);
  });

  it.each([
    { case: 'an unreadable document', setup: () => (lib.state.openError = new Error('Invalid PDF structure.')), message: 'Invalid PDF structure.' },
    { case: 'a page that fails to draw', setup: () => ((lib.state.numPages = 3), (lib.state.renderErrorOnPage = 2)), message: 'bad page 2' },
  ])('rejects on $case and still releases the document', async ({ setup, message }) => {
    setup();
    await expect(renderPdfToImages(pdfBytes())).rejects.toThrow(message);
    expect(lib.state.destroyed).toBe(1);
    expect(lib.state.renderedPages).not.toContain(3);
  });
});
