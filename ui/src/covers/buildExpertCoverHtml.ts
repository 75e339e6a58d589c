import { generateHTML } from '@tiptap/core';
import { coverExtensions } from './coverSchema';
import type { ExpertDocument } from './coverConfig';

export const PLACEHOLDER_KEYS = ['company', 'address', 'phone', 'email', 'attn', 'memo'] as const;
export type PlaceholderValues = Partial<Record<(typeof PLACEHOLDER_KEYS)[number], string>>;

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

/**
 * The expert cover's HTML with this fax's values in place of {{company}}, {{address}}, {{phone}},
 * {{email}}, {{attn}} and {{memo}}, key after key, as the sidecar fills them when it prints.
 */
export function buildExpertCoverHtml(doc: ExpertDocument | null | undefined, values: PlaceholderValues): string {
  if (!doc) return '';
  let html: string;
  try {
    html = generateHTML(doc, coverExtensions);
  } catch (e) {
    console.warn('buildExpertCoverHtml: generateHTML failed:', e);
    return '';
  }
  for (const key of PLACEHOLDER_KEYS) {
    const value = values[key];
    if (value !== undefined) html = html.split(`{{${key}}}`).join(escapeHtml(value));
  }
  return html;
}
