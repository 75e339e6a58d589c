// Staged attachments of the send panel and the page list its preview steps through.
import { getCachedPreview } from './previewCache';

/** A file staged for sending. `path` is empty for a file object the page holds itself. */
export interface FaxAttachment {
  name: string;
  path: string;
  /** Bytes; 0 when unknown, which it always is for picked, dropped and scanned paths. */
  size: number;
  /** The page's own file object; only in demo or development runs. */
  fileBlob?: File;
}

export interface PreviewPageItem {
  type: 'cover' | 'attachment';
  label: string;
  attIndex: number;
  pageInAtt: number;
}

const FAX_EXTENSIONS = ['.pdf', '.jpg', '.jpeg', '.png', '.tif', '.tiff', '.htm', '.html', '.doc', '.docx', '.txt'];
const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.tif', '.tiff'];

/** The extensions the browser's own file input offers. */
export const FAX_FILE_ACCEPT = '.pdf,.jpg,.jpeg,.png,.tif,.tiff,.doc,.docx,.html,.htm,.txt';
export const FAX_FILE_KINDS = 'PDF, DOC, DOCX, HTML, JPG, PNG, TIFF, TXT';

const endsWithAny = (name: string, exts: string[]) => {
  const lower = name.toLowerCase();
  return exts.some((e) => lower.endsWith(e));
};

export function isFaxFileName(name: string): boolean {
  return endsWithAny(name, FAX_EXTENSIONS);
}

export function isImageFileName(name: string): boolean {
  return endsWithAny(name, IMAGE_EXTENSIONS);
}

export function isPdfFileName(name: string): boolean {
  return name.toLowerCase().endsWith('.pdf');
}

export function formatFileSize(bytes: number): string {
  if (!(bytes > 0)) return '';
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The last segment of a Windows or POSIX path. */
export function fileNameOf(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

export function attachmentFromPath(path: string): FaxAttachment {
  return { name: fileNameOf(path), path, size: 0 };
}

export function attachmentFromFile(file: File): FaxAttachment {
  return { name: file.name, path: '', size: file.size, fileBlob: file };
}

/** What the sidecar is told to send for an attachment: its path, else its name. */
export function attachmentSource(a: FaxAttachment): string {
  return a.path || a.name;
}

/** The preview cache's key of an attachment. */
export function attachmentKey(a: FaxAttachment): string {
  return a.path || a.name;
}

/** Pages of an attachment as far as known; 0 while the count is still open. */
export function attachmentPageCount(a: FaxAttachment): number {
  const cached = getCachedPreview(attachmentKey(a));
  if (cached) return cached.totalPages;
  if (isImageFileName(a.name) && (a.fileBlob || a.path)) return 1;
  return 0;
}

/** The ten digits of a US fax number (a leading 1 of eleven dropped), or the digits as they are. */
export function faxDigits(text: string): string {
  const digits = text.replace(/\D/g, '');
  return digits.length === 11 && digits.startsWith('1') ? digits.slice(1) : digits;
}

/** The cover page first, then every page of every attachment; an open count shows as one page. */
export function buildPreviewItems(attachments: FaxAttachment[], pageCounts: number[], cover: boolean): PreviewPageItem[] {
  const items: PreviewPageItem[] = [];
  if (cover) items.push({ type: 'cover', label: 'Cover Sheet', attIndex: -1, pageInAtt: 0 });
  attachments.forEach((a, attIndex) => {
    const pages = Math.max(1, pageCounts[attIndex] ?? 0);
    for (let p = 0; p < pages; p++) {
      items.push({
        type: 'attachment',
        label: pages > 1 ? `${a.name} — Page ${p + 1}` : a.name,
        attIndex,
        pageInAtt: p,
      });
    }
  });
  return items;
}
