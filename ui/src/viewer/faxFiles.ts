// Names and bytes of fax documents as the viewer saves and draws them.
import type { FaxFileFormat } from '../native/types';

/**
 * The name (without extension) a fax is saved under: the other party's digits, the date and the
 * fax id, e.g. "5552010100_2025-03-07-09-05-AM_abc123". Separators of the date become single
 * dashes so the name is valid on every file system.
 */
export function faxSaveFileName(fax: { number: string; date: string; id: string }): string {
  const digits = fax.number.replace(/\D/g, '') || 'fax';
  const date = fax.date.replace(/[/:, ]+/g, '-').replace(/-+/g, '-');
  return `${digits}_${date}_${fax.id}`;
}

export const FAX_FILE_FORMATS: readonly { format: FaxFileFormat; label: string }[] = [
  { format: 'pdf', label: 'Save as PDF' },
  { format: 'jpg', label: 'Save as JPG' },
  { format: 'tiff', label: 'Save as TIFF' },
];

/** Bytes of standard base64 text, as the core sends fax documents. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
