import { useEffect, useState } from 'react';
import { FileText, Loader2 } from 'lucide-react';
import { callBackend } from '../native/backend';
import { renderPdfToImages } from '../viewer/renderPdf';
import { attachmentKey, isImageFileName, isPdfFileName, type FaxAttachment } from './attachments';
import { getCachedPreview, setCachedPreview, type RenderedPreview } from './previewCache';

function base64ToBytes(data: string): Uint8Array {
  const bin = atob(data);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return bytes;
}

function blobAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('Could not read the file'));
    reader.readAsDataURL(blob);
  });
}

async function readThroughSidecar(path: string): Promise<{ data: string; mime?: string }> {
  const r = await callBackend('read_file', { path });
  if (r?.error) throw new Error(r.error);
  if (!r?.data) throw new Error('Empty file');
  return { data: r.data, mime: r.mime };
}

async function renderAttachment(a: FaxAttachment): Promise<RenderedPreview> {
  if (isPdfFileName(a.name)) {
    let source: Uint8Array | Blob;
    if (a.fileBlob) source = a.fileBlob;
    else if (a.path) source = base64ToBytes((await readThroughSidecar(a.path)).data);
    else throw new Error('No file data available');
    return renderPdfToImages(source);
  }
  if (isImageFileName(a.name)) {
    let url: string;
    if (a.fileBlob) url = await blobAsDataUrl(a.fileBlob);
    else if (a.path) {
      const { data, mime } = await readThroughSidecar(a.path);
      url = `data:${mime || 'image/jpeg'};base64,${data}`;
    } else throw new Error('No image data available');
    return { pages: [url], totalPages: 1 };
  }
  throw new Error(`Unsupported file type: ${a.name}`);
}

type View = { kind: 'loading' } | { kind: 'failed'; message: string } | { kind: 'ready'; preview: RenderedPreview };

/** One page of a staged attachment, rendered once and then served from the preview cache. */
export function AttachmentPagePreview({ attachment, pageIndex }: { attachment: FaxAttachment; pageIndex: number }) {
  const key = attachmentKey(attachment);
  const [view, setView] = useState<View>(() => {
    const cached = getCachedPreview(key);
    return cached ? { kind: 'ready', preview: cached } : { kind: 'loading' };
  });

  const { path, name } = attachment;
  useEffect(() => {
    const cached = getCachedPreview(key);
    if (cached) {
      setView({ kind: 'ready', preview: cached });
      return;
    }
    let current = true;
    setView({ kind: 'loading' });
    renderAttachment(attachment).then(
      (preview) => {
        if (!current) return;
        setCachedPreview(key, preview);
        setView({ kind: 'ready', preview });
      },
      (e: unknown) => {
        if (!current) return;
        // The bridge rejects with plain text, which says nothing a user can act on here.
        setView({ kind: 'failed', message: e instanceof Error ? e.message : 'Preview failed' });
      },
    );
    return () => {
      current = false;
    };
    // Only a different file starts a new rendering.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [path, name]);

  if (view.kind === 'loading') {
    return (
      <div className="flex h-40 flex-col items-center justify-center gap-2 text-sm text-text-muted">
        <Loader2 className="h-6 w-6 animate-spin" aria-hidden />
        Rendering preview...
      </div>
    );
  }
  const pages = view.kind === 'ready' ? view.preview.pages : [];
  if (pages.length === 0) {
    return (
      <div className="flex h-40 flex-col items-center justify-center gap-1 px-4 text-center text-sm text-text-secondary">
        <FileText className="h-8 w-8 text-text-muted" aria-hidden />
        <span className="break-all font-medium">{name}</span>
        {view.kind === 'failed' && <span className="text-xs text-text-muted">{view.message}</span>}
      </div>
    );
  }
  const index = Math.min(pageIndex, pages.length - 1);
  return (
    <img
      src={pages[index]}
      alt={`${name} — Page ${index + 1}`}
      className="mx-auto block max-h-[320px] max-w-full object-contain"
    />
  );
}
