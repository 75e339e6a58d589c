import type { CSSProperties, ReactNode } from 'react';
import { X } from 'lucide-react';

const HEADER_CLASS = {
  /** A header row ruled off from a body that carries its own padding. */
  bar: 'flex items-center justify-between border-b border-border px-5 py-3',
  /** A header row inside a box that is padded as a whole. */
  inline: 'mb-4 flex items-center justify-between',
} as const;

export interface ModalProps {
  /**
   * The stacking layer as a Tailwind z-index class. A dialog opened over another one takes a
   * higher layer; the update, close and integration prompts sit above everything else.
   */
  layer: string;
  /** Tint (and blur) of the full-window backdrop. */
  backdrop?: string;
  /** Size, padding and layout of the dialog box; its frame and surface are always the same. */
  className: string;
  style?: CSSProperties;
  role?: 'dialog' | 'alertdialog';
  /** Id of the element naming the dialog (the header's title when `title` is given). */
  labelledBy?: string;
  /** Name of a dialog with no visible title. */
  label?: string;
  /** `data-testid` of the backdrop. */
  testId?: string;
  tourId?: string;
  /**
   * Closes the dialog: the header's close button calls it, and so does a click on the backdrop
   * itself unless `closeOnBackdrop` is false. A dialog without it can only be left by its buttons.
   */
  onClose?: () => void;
  closeOnBackdrop?: boolean;
  /** With a title the box starts with the standard header row: the title and a close button. */
  title?: ReactNode;
  header?: keyof typeof HEADER_CLASS;
  /** Accessible name of the header's close button. */
  closeLabel?: string;
  /** Controls shown in the header just before its close button. */
  headerActions?: ReactNode;
  /** Dialogs opened from this one, drawn over it inside the same backdrop. */
  nested?: ReactNode;
  children: ReactNode;
}

/** The shell every dialog of the page shares: a dimmed full-window backdrop and a centred box. */
export function Modal({
  layer,
  backdrop = 'bg-black/50 backdrop-blur-sm',
  className,
  style,
  role = 'dialog',
  labelledBy,
  label,
  testId,
  tourId,
  onClose,
  closeOnBackdrop = true,
  title,
  header = 'bar',
  closeLabel = 'Close',
  headerActions,
  nested,
  children,
}: ModalProps) {
  const backdropClose = closeOnBackdrop ? onClose : undefined;
  const close = (
    <button type="button" aria-label={closeLabel} className="rounded p-1 text-text-muted hover:text-text-primary" onClick={onClose}>
      <X className="h-5 w-5" aria-hidden />
    </button>
  );
  return (
    <div
      data-testid={testId}
      className={`fixed inset-0 ${layer} flex items-center justify-center ${backdrop}`}
      onClick={
        backdropClose &&
        ((e) => {
          // Only the backdrop itself: a click inside the box bubbles up here too.
          if (e.target === e.currentTarget) backdropClose();
        })
      }
    >
      <div
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-label={label}
        data-tour-id={tourId}
        className={`${className} rounded-xl border border-border bg-surface shadow-xl`}
        style={style}
      >
        {title !== undefined && (
          <div className={HEADER_CLASS[header]}>
            <h2 id={labelledBy} className="text-lg font-semibold text-text-primary">
              {title}
            </h2>
            {headerActions ? (
              <div className="flex items-center gap-2">
                {headerActions}
                {close}
              </div>
            ) : (
              close
            )}
          </div>
        )}
        {children}
      </div>
      {nested}
    </div>
  );
}
