import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useOnScreen } from '../hooks/useOnScreen';
import { callBackend } from '../native/backend';
import { FaxSourceBadgeChip, FaxStatusChip } from './FaxBadges';
import type { HistoryFax } from './historyFax';
import type { AnchorRect } from './NumberPopover';
import { onTokenRefreshed, requestThumbnail } from './thumbnails';
import { useDismiss } from './useDismiss';

export const CONTEXT_MENU_WIDTH = 176;
const JPEG_PREFIX = 'data:image/jpeg;base64,';

export interface FaxHistoryRowProps {
  fax: HistoryFax;
  onClick: () => void;
  onContactClick: (anchor: AnchorRect) => void;
  /** Without it the context menu offers no send item. */
  onSendFax?: (number: string) => void;
}

/**
 * The picture a row can show without asking: a data URL as it is, bare base64 as a JPEG. A web
 * link is never loaded by the page (it needs the fax service's token), so it counts as none.
 */
export function initialThumbnail(thumbnailUrl: string): string | null {
  if (!thumbnailUrl) return null;
  if (thumbnailUrl.startsWith('data:')) return thumbnailUrl;
  if (thumbnailUrl.includes('://')) return null;
  return JPEG_PREFIX + thumbnailUrl;
}

/** Only web links may go to a browser window; anything else in a fax's link is not opened. */
function isWebLink(url: string): boolean {
  try {
    const { protocol } = new URL(url);
    return protocol === 'https:' || protocol === 'http:';
  } catch {
    return false;
  }
}

/**
 * Asks the core for the row's first page until one comes, while the row is on screen; a fresh
 * token is worth another try.
 */
function useThumbnail(faxId: string, thumbnailUrl: string, onScreen: boolean): string | null {
  const [image, setImage] = useState(() => initialThumbnail(thumbnailUrl));
  useEffect(() => {
    if (image || !onScreen) return;
    const show = (data: string) => setImage(JPEG_PREFIX + data);
    let cancel = requestThumbnail(faxId, show);
    const stop = onTokenRefreshed(() => {
      cancel();
      cancel = requestThumbnail(faxId, show);
    });
    return () => {
      cancel();
      stop();
    };
  }, [faxId, image, onScreen]);
  return image;
}

export function PagePlaceholder({ pages }: { pages: number }) {
  return (
    <svg viewBox="0 0 72 96" width={72} height={96} className="text-text-muted" aria-hidden>
      <rect x="6" y="4" width="60" height="88" rx="3" className="fill-surface" stroke="currentColor" strokeWidth="1.5" />
      {[18, 26, 34, 42, 50, 58].map((y, i) => (
        <line key={y} x1="14" x2={i % 3 === 2 ? 42 : 58} y1={y} y2={y} stroke="currentColor" strokeWidth="2" strokeLinecap="round" opacity="0.5" />
      ))}
      <text x="36" y="80" textAnchor="middle" fontSize="12" fontWeight="600" fill="currentColor">
        {`${pages}p`}
      </text>
    </svg>
  );
}

interface MenuProps {
  fax: HistoryFax;
  at: { x: number; y: number };
  onClose: () => void;
  onView: () => void;
  onSendFax?: (number: string) => void;
}

function RowContextMenu({ fax, at, onClose, onView, onSendFax }: MenuProps) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, onClose, { scroll: true });
  const item = (label: string, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        onClose();
        run();
      }}
      className="block w-full px-3 py-1.5 text-left text-sm text-text-primary hover:bg-background"
    >
      {label}
    </button>
  );
  const separator = <div role="separator" className="my-1 border-t border-border" />;

  const openPdf = () => {
    callBackend('open_file', { path: fax.pdfUrl }).catch(() => {
      if (isWebLink(fax.pdfUrl)) window.open(fax.pdfUrl, '_blank', 'noopener');
    });
  };
  // A quick print from the list: it goes to the configured printer and a failure shows nothing.
  const print = () => {
    callBackend('print_file', { path: fax.pdfUrl || '' }).catch(() => undefined);
  };

  return (
    <div
      ref={box}
      role="menu"
      aria-label="Fax actions"
      className="fixed z-50 rounded-lg border border-border bg-surface py-1 shadow-lg"
      style={{ left: at.x, top: at.y, width: CONTEXT_MENU_WIDTH }}
    >
      {item('View Details', onView)}
      {fax.pdfUrl && item('Open PDF', openPdf)}
      {separator}
      {item('Print', print)}
      {onSendFax && (
        <>
          {separator}
          {item(`Send Fax to ${fax.contactName || fax.number}`, () => onSendFax(fax.number))}
        </>
      )}
    </div>
  );
}

export function FaxHistoryRow({ fax, onClick, onContactClick, onSendFax }: FaxHistoryRowProps) {
  const rowRef = useRef<HTMLDivElement>(null);
  const image = useThumbnail(fax.id, fax.thumbnailUrl, useOnScreen(rowRef));
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const inbound = fax.direction === 'inbound';

  const keyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // Keys on the name button belong to that button.
    if (e.target !== e.currentTarget) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onClick();
    }
  };
  const contactClick = (e: MouseEvent<HTMLButtonElement>) => {
    e.stopPropagation();
    const r = e.currentTarget.getBoundingClientRect();
    onContactClick({ left: r.left, bottom: r.bottom });
  };
  const contactButton = 'max-w-full truncate text-left hover:text-accent hover:underline';

  return (
    <>
      <div
        ref={rowRef}
        role="button"
        tabIndex={0}
        onClick={onClick}
        onKeyDown={keyDown}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenuAt({ x: e.clientX, y: e.clientY });
        }}
        // Rows off screen are neither laid out nor painted (the size holds the scroll bar's length).
        className={`flex cursor-pointer gap-3 border-b border-border px-4 py-3 outline-none [content-visibility:auto] [contain-intrinsic-size:auto_121px] hover:brightness-[0.98] focus-visible:ring-2 focus-visible:ring-accent ${
          inbound ? 'bg-inbound-bg' : 'bg-outbound-bg'
        }`}
      >
        <div className="relative h-24 w-[72px] shrink-0 overflow-hidden rounded border border-border bg-surface">
          {image ? (
            <img src={image} alt={`${inbound ? 'Fax from' : 'Fax to'} ${fax.number}`} className="h-full w-full object-cover" />
          ) : (
            <PagePlaceholder pages={fax.pages} />
          )}
          <span
            className={`absolute left-0 top-0 rounded-br px-1 text-[10px] font-bold text-text-on-primary ${
              inbound ? 'bg-accent' : 'bg-primary'
            }`}
          >
            {inbound ? 'IN' : 'OUT'}
          </span>
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-0.5">
          <span className="text-[11px] uppercase tracking-wide text-text-muted">{inbound ? 'From' : 'To'}</span>
          {fax.contactName ? (
            <>
              <button
                type="button"
                className={`${contactButton} text-sm font-semibold text-text-primary`}
                title={fax.contactCompany ? `${fax.contactName} — ${fax.contactCompany}` : fax.contactName}
                onClick={contactClick}
              >
                {fax.contactName}
              </button>
              <span className="truncate font-mono text-xs text-text-secondary">{fax.number}</span>
            </>
          ) : (
            <button type="button" className={`${contactButton} font-mono text-sm font-semibold text-text-primary`} onClick={contactClick}>
              {fax.number}
            </button>
          )}
          {fax.ownNumber && (
            <span
              className="truncate text-xs text-text-secondary"
              title={`${inbound ? 'Received on' : 'Sent from'} ${fax.ownNumber}`}
            >
              {`${inbound ? '→' : '←'} ${fax.ownNumber}`}
            </span>
          )}
          <span className="text-xs text-text-secondary">{fax.date}</span>
          <div className="mt-0.5 flex flex-wrap items-center gap-1.5">
            <FaxStatusChip status={fax.status} />
            <FaxSourceBadgeChip source={fax.source} />
            <span className="text-xs text-text-muted">{fax.pages === 1 ? '1 page' : `${fax.pages} pages`}</span>
          </div>
        </div>
      </div>
      {menuAt && (
        <RowContextMenu fax={fax} at={menuAt} onClose={() => setMenuAt(null)} onView={onClick} onSendFax={onSendFax} />
      )}
    </>
  );
}
