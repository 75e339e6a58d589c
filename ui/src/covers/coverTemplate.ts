import type { SenderInfo } from '../native/types';
import { BLANK_FIELD_LINE } from './coverConfig';

const SAMPLE_PHONE = '(555) 123-4567';
const SAMPLE_EMAIL = 'frontdesk@example-pharmacy.com';

/**
 * The expert layout a pharmacy starts from, filled with its sender details. The values go in as
 * typed: the editor parses the HTML and keeps only what its schema knows, as text.
 */
export function defaultCoverTemplate(sender: SenderInfo): string {
  const company = sender.company || 'Your Company Name';
  const address = sender.address || '123 Main St, Suite 100';
  const given = [sender.phone, sender.email].filter(Boolean);
  const contact = (given.length ? given : [SAMPLE_PHONE, SAMPLE_EMAIL]).join(' | ');
  return [
    `<h2 style="text-align: center">${company}</h2>`,
    `<p style="text-align: center">${address}</p>`,
    `<p style="text-align: center">${contact}</p>`,
    '<hr>',
    '<h1 style="text-align: center">COVER SHEET</h1>',
    `<p><strong>To / Attn: </strong>${BLANK_FIELD_LINE}</p>`,
    `<p><strong>Memo: </strong>${BLANK_FIELD_LINE}</p>`,
    '<p></p>',
  ].join('');
}
