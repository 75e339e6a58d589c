import type { SenderInfo } from '../native/types';
import { BLANK_FIELD_LINE, BRANDING_LINE, footerText, type CoverFooter } from './coverConfig';

export interface CoverSheetPreviewProps {
  senderInfo: SenderInfo;
  toAttn?: string;
  memo?: string;
  footer: CoverFooter;
  /** The expert layout's body; absent for the simple layout. */
  editorHtml?: string;
}

/** "(555) 123-4567 | office@example.com"; an e-mail alone still reads "| office@example.com". */
export function contactLine(sender: SenderInfo): string {
  const parts: string[] = [];
  if (sender.phone) parts.push(sender.phone);
  if (sender.email) parts.push(`| ${sender.email}`);
  return parts.join(' ');
}

// Type sizes follow the page's width (cqw) so the sheet keeps its look at any preview size.
const size = (cqw: number) => ({ fontSize: `${cqw}cqw` });

/** One US Letter page (8.5 × 11) of the cover sheet, drawn to the width it is given. */
export function CoverSheetPreview({ senderInfo, toAttn = '', memo = '', footer, editorHtml }: CoverSheetPreviewProps) {
  const contact = contactLine(senderInfo);
  const hasSender = Boolean(senderInfo.company || senderInfo.address || contact);
  return (
    <div
      data-testid="cover-sheet-preview"
      className="relative w-full overflow-hidden bg-white text-black shadow-sm ring-1 ring-black/10"
      style={{ aspectRatio: '8.5 / 11', containerType: 'inline-size' }}
    >
      {/* Percent padding is taken from the page's width: 10 % at the sides, 6 % top and bottom. */}
      <div className="absolute inset-0 flex flex-col" style={{ padding: '6% 10%' }}>
        {editorHtml !== undefined ? (
          <div
            className="cover-preview-content min-h-0 flex-1"
            // The HTML comes from the editor's own schema, with every filled-in value escaped.
            dangerouslySetInnerHTML={{ __html: editorHtml }}
          />
        ) : (
          <>
            <div className="text-center">
              {senderInfo.company && (
                <p className="font-bold" style={size(3.6)}>
                  {senderInfo.company}
                </p>
              )}
              {senderInfo.address && <p style={size(2.4)}>{senderInfo.address}</p>}
              {contact && <p style={size(2.4)}>{contact}</p>}
              {hasSender && <hr data-testid="cover-sender-divider" className="mt-[2cqw] border-t border-black/40" />}
            </div>
            <div className="flex flex-1 flex-col justify-center gap-[3cqw]">
              <p className="text-center font-bold" style={size(6)}>
                COVER SHEET
              </p>
              <p style={size(3)}>
                <span className="font-bold">To / Attn: </span>
                {toAttn || BLANK_FIELD_LINE}
              </p>
              <p style={size(3)}>
                <span className="font-bold">Memo: </span>
                {memo || BLANK_FIELD_LINE}
              </p>
            </div>
          </>
        )}
        <div className="mt-auto pt-[2cqw] text-center">
          <p className="italic" style={size(2.2)}>
            {footerText(footer)}
          </p>
          {!footer.hideBranding && (
            <p className="mt-[1.5cqw] border-t border-black/20 pt-[0.8cqw] text-gray-500" style={size(1.4)}>
              {BRANDING_LINE}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
