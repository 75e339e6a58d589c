import { useEffect, useRef, useState } from 'react';
import { callBackend } from '../native/backend';
import type { PrinterInfo } from '../native/types';
import { FieldBlock, FieldLabel, inputClass } from './shared';

type Listing = { kind: 'loading' } | { kind: 'failed' } | { kind: 'ok'; printers: PrinterInfo[] };

export function PrinterPicker({ value, onChange }: { value: string; onChange: (name: string) => void }) {
  const [listing, setListing] = useState<Listing>({ kind: 'loading' });
  const latest = useRef({ value, onChange });
  latest.current = { value, onChange };

  useEffect(() => {
    let gone = false;
    callBackend('list_printers').then(
      (r) => {
        if (gone) return;
        if (r?.error) {
          setListing({ kind: 'failed' });
          return;
        }
        setListing({ kind: 'ok', printers: Array.isArray(r?.printers) ? r.printers : [] });
        if (!latest.current.value && r?.default) latest.current.onChange(r.default);
      },
      () => {
        if (!gone) setListing({ kind: 'failed' });
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  let body;
  if (listing.kind === 'loading') {
    body = <p className="text-sm text-text-muted">Detecting printers...</p>;
  } else if (listing.kind === 'failed') {
    body = (
      <>
        <input
          id="printer"
          type="text"
          className={inputClass}
          placeholder="Type printer name"
          value={value}
          onChange={(e) => onChange(e.target.value)}
        />
        <p className="mt-1 text-xs text-warning">Could not enumerate printers. Type a name manually.</p>
      </>
    );
  } else if (listing.printers.length === 0) {
    body = (
      <input
        id="printer"
        type="text"
        className={inputClass}
        placeholder="No printers detected — type a name"
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    );
  } else {
    body = (
      <select id="printer" className={inputClass} value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">Select a printer...</option>
        {listing.printers.map((p) => (
          <option key={p.name} value={p.name}>
            {p.is_default ? `${p.name} (default)` : p.name}
          </option>
        ))}
      </select>
    );
  }
  return (
    <FieldBlock>
      <FieldLabel htmlFor="printer">Printer</FieldLabel>
      {body}
    </FieldBlock>
  );
}
