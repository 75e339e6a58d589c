// The cover-sheet configuration: its wire form as the sidecar stores it, the page's form, and the
// lenient reading of whatever the sidecar answers.
import type { CoverConfig, CoverEditorMode, SenderInfo } from '../native/types';

export type { CoverConfig };
export type EditorMode = CoverEditorMode;

/** The rich-text editor's document, stored and handed back as it comes. */
export type ExpertDocument = Record<string, unknown>;

export interface CoverFooter {
  mode: 'default' | 'custom';
  customText: string;
  hideBranding: boolean;
}

/** The configuration as the page holds it. */
export interface CoverSettings {
  senderInfo: SenderInfo;
  footer: CoverFooter;
  editorMode: EditorMode;
  expertJson: ExpertDocument | null;
}

export const DEFAULT_FOOTER_TEXT = 'The remainder of this page is intentionally left blank.';
export const BRANDING_LINE = 'This fax sent by Quorvel by Brightwell Labs, LLC — brightwelllabs.com';
export const BLANK_FIELD_LINE = '_______________';

export const EMPTY_SENDER_INFO: SenderInfo = { company: '', address: '', phone: '', email: '' };
export const DEFAULT_FOOTER: CoverFooter = { mode: 'default', customText: '', hideBranding: false };

export function defaultCoverSettings(): CoverSettings {
  return { senderInfo: { ...EMPTY_SENDER_INFO }, footer: { ...DEFAULT_FOOTER }, editorMode: 'simple', expertJson: null };
}

/** The footer line printed on the page: the custom text unless it is blank. */
export function footerText(footer: CoverFooter): string {
  return footer.mode === 'custom' && footer.customText.trim() ? footer.customText : DEFAULT_FOOTER_TEXT;
}

type Loose = Record<string, unknown>;

const isRecord = (v: unknown): v is Loose => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
/** A member under its wire name, or else under the page's own name. */
const member = (r: Loose, wire: string, page: string): unknown => (r[wire] !== undefined ? r[wire] : r[page]);

export function readSenderInfo(v: unknown): SenderInfo {
  const r = isRecord(v) ? v : {};
  return { company: text(r.company), address: text(r.address), phone: text(r.phone), email: text(r.email) };
}

export function readFooter(v: unknown): CoverFooter {
  const r = isRecord(v) ? v : {};
  return {
    mode: r.mode === 'custom' ? 'custom' : 'default',
    customText: text(member(r, 'custom_text', 'customText')),
    hideBranding: member(r, 'hide_branding', 'hideBranding') === true,
  };
}

/**
 * Lays what a get_cover_config answer holds over `current`; parts the answer leaves out keep
 * their current values.
 */
export function mergeCoverAnswer(current: CoverSettings, answer: unknown): CoverSettings {
  if (!isRecord(answer)) return current;
  const next = { ...current };
  const sender = member(answer, 'sender_info', 'senderInfo');
  if (sender != null) next.senderInfo = readSenderInfo(sender);
  const footer = answer.footer;
  if (footer != null) next.footer = readFooter(footer);
  const mode = member(answer, 'editor_mode', 'editorMode');
  if (mode != null) next.editorMode = mode === 'expert' ? 'expert' : 'simple';
  const doc = member(answer, 'expert_json', 'expertJson');
  if (doc !== undefined) next.expertJson = isRecord(doc) ? doc : null;
  return next;
}

/** The send panel's reading: every missing part is the default. */
export function readCoverConfig(answer: unknown): CoverSettings {
  return mergeCoverAnswer(defaultCoverSettings(), answer);
}

export function coverConfigForSave(settings: CoverSettings): CoverConfig {
  return {
    sender_info: { ...settings.senderInfo },
    footer: {
      mode: settings.footer.mode,
      custom_text: settings.footer.customText,
      hide_branding: settings.footer.hideBranding,
    },
    editor_mode: settings.editorMode,
    expert_json: settings.expertJson,
  };
}
