import { useEffect, useMemo, useRef, useState } from 'react';
import { callBackend } from '../native/backend';
import type { ContactEnrichment } from '../native/types';
import { contactLookupDigits, type HistoryFax } from './historyFax';

/**
 * The rows with their address-book names merged in. The whole list is looked up again on every
 * change, so an edit in the address book shows at the next load; a failed look-up keeps the
 * names found before.
 */
export function useContactEnrichment(rows: readonly HistoryFax[]): HistoryFax[] {
  const [map, setMap] = useState<Record<string, ContactEnrichment>>({});
  const latest = useRef(0);

  useEffect(() => {
    const request = ++latest.current;
    if (rows.length === 0) {
      setMap({});
      return;
    }
    const keys = [...new Set(rows.map((r) => contactLookupDigits(r.number)).filter((k) => k !== ''))];
    if (keys.length === 0) return;
    callBackend('enrich_fax_contacts', { phones: keys }).then(
      (reply) => {
        // An older look-up answering late must not undo a newer one.
        if (request === latest.current) setMap(reply?.enrichments ?? {});
      },
      () => undefined,
    );
  }, [rows]);

  return useMemo(
    () =>
      rows.map((row) => {
        const entry = map[contactLookupDigits(row.number)];
        if (!entry || entry.source === 'none') return row;
        return {
          ...row,
          contactName: entry.contactName,
          contactCompany: entry.contactCompany,
          contactId: entry.contactId,
        };
      }),
    [rows, map],
  );
}
