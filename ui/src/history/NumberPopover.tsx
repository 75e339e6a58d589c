import { Eye, Send, UserPlus, type LucideIcon } from 'lucide-react';
import { useRef } from 'react';
import { useDismiss } from './useDismiss';

export const POPOVER_WIDTH = 248;
const EDGE_MARGIN = 8;
/** The popover's width and a little air: how close to the right edge it may start. */
const RIGHT_RESERVE = 260;

export interface AnchorRect {
  left: number;
  bottom: number;
}

export interface NumberPopoverProps {
  phone: string;
  contactName?: string;
  contactCompany?: string;
  contactId?: string;
  anchorRect: AnchorRect;
  onClose: () => void;
  onViewContact: (contactId: string) => void;
  onSendFax: (phone: string) => void;
  onAddContact: (phone: string) => void;
}

export function popoverLeft(anchorLeft: number, windowWidth: number): number {
  return Math.max(EDGE_MARGIN, Math.min(anchorLeft, windowWidth - RIGHT_RESERVE));
}

function Item({ icon: Icon, label, onClick }: { icon: LucideIcon; label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      role="menuitem"
      onClick={onClick}
      className="flex w-full items-center gap-2 px-3 py-2 text-left text-sm text-text-primary hover:bg-background"
    >
      <Icon className="h-4 w-4 text-text-secondary" aria-hidden />
      {label}
    </button>
  );
}

/** What can be done with a number seen in the history: view its contact, fax it, or save it. */
export function NumberPopover(props: NumberPopoverProps) {
  const { phone, contactName, contactCompany, contactId, anchorRect, onClose } = props;
  const box = useRef<HTMLDivElement>(null);
  useDismiss(box, onClose, { escape: true });
  const known = Boolean(contactName && contactId);
  const act = (handOff: () => void) => () => {
    handOff();
    onClose();
  };

  return (
    <div
      ref={box}
      role="menu"
      aria-label={known ? contactName : phone}
      className="fixed z-50 overflow-hidden rounded-lg border border-border bg-surface shadow-lg"
      style={{ top: anchorRect.bottom + 4, left: popoverLeft(anchorRect.left, window.innerWidth), width: POPOVER_WIDTH }}
    >
      <div className="flex items-center gap-2 border-b border-border px-3 py-2.5">
        {known ? (
          <>
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent/15 text-sm font-semibold text-accent">
              {contactName!.charAt(0).toUpperCase()}
            </span>
            <div className="min-w-0">
              <div className="truncate text-sm font-semibold text-text-primary">{contactName}</div>
              {contactCompany && <div className="truncate text-xs text-text-secondary">{contactCompany}</div>}
            </div>
          </>
        ) : (
          <div className="min-w-0">
            <div className="truncate font-mono text-sm text-text-primary">{phone}</div>
            <div className="text-xs text-text-muted">Not in address book</div>
          </div>
        )}
      </div>
      <div className="py-1">
        {known && <Item icon={Eye} label="View Contact" onClick={act(() => props.onViewContact(contactId!))} />}
        <Item icon={Send} label="Send Fax" onClick={act(() => props.onSendFax(phone))} />
        {!known && <Item icon={UserPlus} label="Add to Contacts" onClick={act(() => props.onAddContact(phone))} />}
      </div>
    </div>
  );
}
