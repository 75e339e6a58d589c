import type { CoverSettings, ExpertDocument } from '../covers/coverConfig';
import { CoverSheetPreview } from '../covers/CoverSheetPreview';
import { useExpertCoverHtml } from '../covers/expertCoverHtml';
import { buttonClass } from '../settings/shared';
import { ZoomablePreview } from '../viewer/ZoomablePreview';
import { AttachmentPagePreview } from './AttachmentPagePreview';
import type { FaxAttachment, PreviewPageItem } from './attachments';

const loadingCover = (
  <div className="flex h-40 items-center justify-center text-sm text-text-muted">Loading cover sheet...</div>
);

/** The cover as this fax will carry it: the saved layout with this fax's attention and memo. */
function CoverPage({ config, attn, memo }: { config: CoverSettings | null; attn: string; memo: string }) {
  if (!config) return loadingCover;
  const { senderInfo, footer, editorMode, expertJson } = config;
  if (editorMode === 'expert' && expertJson) {
    return <ExpertCoverPage config={config} doc={expertJson} attn={attn} memo={memo} />;
  }
  return <CoverSheetPreview senderInfo={senderInfo} toAttn={attn} memo={memo} footer={footer} />;
}

function ExpertCoverPage({
  config: { senderInfo, footer },
  doc,
  attn,
  memo,
}: {
  config: CoverSettings;
  doc: ExpertDocument;
  attn: string;
  memo: string;
}) {
  const editorHtml = useExpertCoverHtml(doc, { ...senderInfo, attn, memo });
  if (editorHtml === null) return loadingCover;
  return <CoverSheetPreview senderInfo={senderInfo} toAttn={attn} memo={memo} footer={footer} editorHtml={editorHtml} />;
}

/** Every page that will be sent, one at a time, with a row to step through them. */
export function SendPreview({
  items,
  index,
  onIndexChange,
  attachments,
  coverConfig,
  attn,
  memo,
}: {
  items: PreviewPageItem[];
  index: number;
  onIndexChange: (index: number) => void;
  attachments: FaxAttachment[];
  coverConfig: CoverSettings | null;
  attn: string;
  memo: string;
}) {
  const item = items[index];
  if (!item) return null;
  return (
    <div data-tour-id="send-fax-preview">
      <span className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">Preview</span>
      <ZoomablePreview>
        <div data-testid="send-fax-preview-body" className="rounded-lg border border-border bg-background p-2">
          {item.type === 'cover' ? (
            <CoverPage config={coverConfig} attn={attn} memo={memo} />
          ) : (
            <AttachmentPagePreview attachment={attachments[item.attIndex]} pageIndex={item.pageInAtt} />
          )}
        </div>
      </ZoomablePreview>
      {items.length > 1 && (
        <div className="mt-2 flex items-center justify-between gap-2 text-xs text-text-secondary">
          <button type="button" className={buttonClass} disabled={index === 0} onClick={() => onIndexChange(index - 1)}>
            ← Prev
          </button>
          <span
            className="min-w-0 truncate text-center"
            data-testid="preview-position"
            title={`${index + 1} / ${items.length} — ${item.label}`}
          >
            {index + 1} / {items.length} — {item.label}
          </span>
          <button
            type="button"
            className={buttonClass}
            disabled={index === items.length - 1}
            onClick={() => onIndexChange(index + 1)}
          >
            Next →
          </button>
        </div>
      )}
    </div>
  );
}
