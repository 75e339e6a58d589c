// Stand-ins until the cover-sheet module lands.
import type { SenderInfo } from '../native/types';

export interface CoverFooter {
  mode: 'default' | 'custom';
  customText: string;
  hideBranding: boolean;
}
export interface CoverSettings {
  senderInfo: SenderInfo;
  footer: CoverFooter;
  editorMode: 'simple' | 'expert';
  expertJson: Record<string, unknown> | null;
}
export function readCoverConfig(answer: unknown): CoverSettings {
  const a = (answer ?? {}) as any;
  return {
    senderInfo: { company: '', address: '', phone: '', email: '', ...(a.sender_info ?? {}) },
    footer: { mode: 'default', customText: '', hideBranding: false },
    editorMode: a.editor_mode === 'expert' ? 'expert' : 'simple',
    expertJson: a.expert_json ?? null,
  };
}
export function buildExpertCoverHtml(doc: unknown, values: Record<string, string>): string {
  void doc;
  void values;
  return '';
}
export function CoverSheetPreview(props: {
  senderInfo: SenderInfo;
  toAttn?: string;
  memo?: string;
  footer: CoverFooter;
  editorHtml?: string;
}) {
  return (
    <div data-testid="cover-sheet-preview">
      COVER SHEET {props.toAttn} {props.memo}
    </div>
  );
}
