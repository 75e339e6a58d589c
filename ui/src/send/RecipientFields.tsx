import { forwardRef, useEffect, useImperativeHandle, useRef, useState } from 'react';
import { formatFaxNumber } from '../lib/format';
import type { ContactRecord } from '../native/types';
import { faxDigits } from './attachments';

export interface RecipientParts {
  area: string;
  prefix: string;
  line: string;
}

export const EMPTY_RECIPIENT: RecipientParts = { area: '', prefix: '', line: '' };

/** Splits ten digits into the three parts; anything else gives null. */
export function recipientPartsOf(fax: string): RecipientParts | null {
  const d = faxDigits(fax);
  return d.length === 10 ? { area: d.slice(0, 3), prefix: d.slice(3, 6), line: d.slice(6) } : null;
}

export const MAX_SUGGESTIONS = 5;
/** Lets a click on a suggestion land before the list closes. */
export const SUGGESTION_CLOSE_MS = 150;

/** Contacts whose fax starts with the typed digits or whose name contains them. */
export function matchContacts(contacts: ContactRecord[], typed: string): ContactRecord[] {
  if (!typed) return [];
  const out: ContactRecord[] = [];
  for (const c of contacts) {
    if (faxDigits(String(c.fax ?? '')).startsWith(typed) || String(c.name ?? '').toLowerCase().includes(typed)) {
      out.push(c);
      if (out.length === MAX_SUGGESTIONS) break;
    }
  }
  return out;
}

const fieldClass =
  'w-full rounded-lg border border-border bg-background px-2 py-2 text-center text-sm tabular-nums text-text-primary placeholder:text-text-muted disabled:opacity-60';

export interface RecipientFieldsHandle {
  focusArea: () => void;
}

/** The recipient as area code, prefix and line number, with suggestions from the address book. */
export const RecipientFields = forwardRef<
  RecipientFieldsHandle,
  { value: RecipientParts; onChange: (next: RecipientParts) => void; contacts: ContactRecord[] }
>(function RecipientFields({ value, onChange, contacts }, ref) {
  const area = useRef<HTMLInputElement>(null);
  const prefix = useRef<HTMLInputElement>(null);
  const line = useRef<HTMLInputElement>(null);
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useImperativeHandle(ref, () => ({ focusArea: () => area.current?.focus() }), []);

  const cancelClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };
  useEffect(() => cancelClose, []);

  const typed = value.area + value.prefix + value.line;
  const suggestions = open ? matchContacts(contacts, typed) : [];

  const field = (part: keyof RecipientParts, max: number, placeholder: string, next?: typeof prefix) => ({
    value: value[part],
    placeholder,
    maxLength: max,
    inputMode: 'numeric' as const,
    'aria-label': placeholder,
    className: fieldClass,
    onChange: (e: { target: { value: string } }) => {
      const digits = e.target.value.replace(/\D/g, '').slice(0, max);
      onChange({ ...value, [part]: digits });
      if (next && digits.length === max) next.current?.focus();
    },
    onFocus: () => {
      cancelClose();
      setOpen(true);
    },
    onBlur: () => {
      cancelClose();
      closeTimer.current = setTimeout(() => setOpen(false), SUGGESTION_CLOSE_MS);
    },
    onKeyDown: (e: { key: string }) => {
      if (e.key === 'Escape') setOpen(false);
    },
  });

  const choose = (c: ContactRecord) => {
    const parts = recipientPartsOf(String(c.fax ?? ''));
    if (parts) onChange(parts);
    else {
      const d = faxDigits(String(c.fax ?? ''));
      onChange({ area: d.slice(0, 3), prefix: d.slice(3, 6), line: d.slice(6, 10) });
    }
    cancelClose();
    setOpen(false);
  };

  return (
    <div className="relative">
      <div className="flex items-center gap-1.5">
        <input ref={area} type="text" {...field('area', 3, 'Area', prefix)} />
        <span className="text-text-muted">-</span>
        <input ref={prefix} type="text" {...field('prefix', 3, 'Prefix', line)} />
        <span className="text-text-muted">-</span>
        <input ref={line} type="text" {...field('line', 4, 'Number')} />
      </div>
      {suggestions.length > 0 && (
        <ul
          role="listbox"
          aria-label="Contact suggestions"
          className="absolute left-0 right-0 top-full z-20 mt-1 overflow-hidden rounded-lg border border-border bg-surface shadow-lg"
          // Keeps the focus in the input, so the list stays while a suggestion is clicked.
          onMouseDown={(e) => {
            e.preventDefault();
            cancelClose();
          }}
        >
          {suggestions.map((c) => (
            <li
              key={String(c.id)}
              role="option"
              aria-selected={false}
              className="flex cursor-pointer items-center justify-between gap-2 px-3 py-2 text-sm hover:bg-background"
              onClick={() => choose(c)}
            >
              <span className="truncate font-medium text-text-primary">{c.name}</span>
              <span className="shrink-0 text-xs tabular-nums text-text-secondary">{formatFaxNumber(String(c.fax ?? ''))}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
});
