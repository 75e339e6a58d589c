import { Search } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { coalesce } from '../lib/coalesce';
import { callBackend, errorText, onEvent } from '../native/backend';
import type { NativeCommands } from '../native/commands';
import { FaxDetailDialog } from '../viewer/FaxDetailDialog';
import { FaxHistoryRow } from './FaxHistoryRow';
import type { HistoryFax } from './historyFax';
import { NumberPopover, type AnchorRect } from './NumberPopover';
import { useContactEnrichment } from './useContactEnrichment';

export type DirectionFilter = 'all' | 'inbound' | 'outbound';

/** The status bar's signal that a receiving pass has finished. */
export const POLL_COMPLETE_EVENT = 'fax-poll-complete';

export interface FaxHistoryPanelProps {
  onViewContact: (contactId: string) => void;
  onSendFax: (number: string) => void;
  onAddContact: (number: string, name?: string) => void;
  sidecarReady?: boolean;
  /** Bumped by the owner when the account or the settings may have changed what the list holds
   * (a first connection, other selected numbers); each change reloads the first page. */
  settingsVersion?: number;
}

const DIRECTIONS: { value: DirectionFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'inbound', label: 'In' },
  { value: 'outbound', label: 'Out' },
];

type HistoryArgs = NativeCommands['get_fax_history']['args'];

function historyArgs(page: number, direction: DirectionFilter): HistoryArgs {
  return direction === 'all' ? { page } : { page, direction };
}

/** React keys for the rows: a fax listed twice (a page that overlaps the one before) gets #2. */
function rowKeys(faxes: readonly HistoryFax[]): string[] {
  const seen = new Map<string, number>();
  return faxes.map((f) => {
    const n = (seen.get(f.id) ?? 0) + 1;
    seen.set(f.id, n);
    return n === 1 ? f.id : `${f.id}#${n}`;
  });
}

function matchesSearch(fax: HistoryFax, query: string): boolean {
  const text = [fax.number, fax.contactName, fax.contactCompany, fax.status, fax.id]
    .filter((part) => part)
    .join(' ')
    .toLowerCase();
  return text.includes(query);
}

export function FaxHistoryPanel({
  onViewContact,
  onSendFax,
  onAddContact,
  sidecarReady = false,
  settingsVersion = 0,
}: FaxHistoryPanelProps) {
  const [rows, setRows] = useState<HistoryFax[]>([]);
  const [direction, setDirection] = useState<DirectionFilter>('all');
  const [line, setLine] = useState('all');
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [openFax, setOpenFax] = useState<HistoryFax | null>(null);
  const [popover, setPopover] = useState<{ fax: HistoryFax; anchor: AnchorRect } | null>(null);
  const [hasMore, setHasMore] = useState(true);
  const [loadingMore, setLoadingMore] = useState(false);
  const page = useRef(1);
  const loadingMoreNow = useRef(false);

  const loadFirstPage = useCallback(async () => {
    if (!sidecarReady) return;
    setLoading(true);
    setError(null);
    try {
      const reply = await callBackend('get_fax_history', historyArgs(1, direction));
      if (reply?.error) setError(reply.error);
      setRows(Array.isArray(reply?.faxes) ? reply.faxes : []);
      setHasMore(reply?.has_more !== false);
      page.current = 1;
    } catch (e) {
      setError(errorText(e));
      setRows([]);
    } finally {
      setLoading(false);
    }
  }, [sidecarReady, direction]);

  const loadOlder = async () => {
    if (!sidecarReady || loadingMoreNow.current || !hasMore) return;
    loadingMoreNow.current = true;
    setLoadingMore(true);
    const next = page.current + 1;
    try {
      const reply = await callBackend('get_fax_history', historyArgs(next, direction));
      const older = Array.isArray(reply?.faxes) ? reply.faxes : [];
      if (older.length > 0) {
        setRows((current) => [...current, ...older]);
        page.current = next;
      }
      setHasMore(reply?.has_more !== false && older.length > 0);
    } catch {
      // the button stays for another try
    } finally {
      loadingMoreNow.current = false;
      setLoadingMore(false);
    }
  };

  // A receiving pass that finds a hundred faxes announces each of them: every trigger goes through
  // one coalescer, so the list is fetched at most once in flight and once queued, and the queued
  // run uses the filter that holds when it starts.
  const reload = useRef(loadFirstPage);
  reload.current = loadFirstPage;
  const [reloadOnce] = useState(() => coalesce(() => reload.current()));

  useEffect(() => {
    void reloadOnce();
  }, [reloadOnce, loadFirstPage, settingsVersion]);

  // New faxes and finished receiving passes bring the list up to date, and so does a sent fax
  // reaching the service's final status, so its row shows delivered or failed.
  useEffect(() => {
    const again = () => void reloadOnce();
    const stops = [
      onEvent('fax_received', again),
      onEvent('receiver_pass_complete', again),
      onEvent('send_complete', again),
      onEvent('send_error', again),
    ];
    window.addEventListener(POLL_COMPLETE_EVENT, again);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener(POLL_COMPLETE_EVENT, again);
    };
  }, [reloadOnce]);

  const enriched = useContactEnrichment(rows);
  const lines = useMemo(
    () => [...new Set(enriched.map((f) => f.ownNumber).filter((n) => n))].sort(),
    [enriched],
  );
  const lineShown = line === 'all' || lines.includes(line) ? line : 'all';
  useEffect(() => {
    if (lineShown !== line) setLine('all');
  }, [line, lineShown]);

  const query = search.trim().toLowerCase();
  const visible = useMemo(
    () =>
      enriched.filter(
        (f) =>
          (direction === 'all' || f.direction === direction) &&
          (lineShown === 'all' || f.ownNumber === lineShown) &&
          (query === '' || matchesSearch(f, query)),
      ),
    [enriched, direction, lineShown, query],
  );

  const keys = useMemo(() => rowKeys(visible), [visible]);

  const textButton = 'rounded-md px-2 py-1 text-sm font-medium';
  let body;
  if (loading && rows.length === 0) {
    body = <p className="p-6 text-center text-sm text-text-muted">Loading fax history...</p>;
  } else if (error && rows.length === 0) {
    body = (
      <div className="flex flex-col items-center gap-2 p-6 text-center">
        <p className="text-sm font-semibold text-error">Could not load fax history</p>
        <p className="text-xs break-words text-text-secondary">{error}</p>
        <button type="button" className={`${textButton} bg-accent text-text-on-primary hover:bg-accent-hover`} onClick={() => void reloadOnce()}>
          Try again
        </button>
      </div>
    );
  } else if (visible.length === 0) {
    body =
      query !== '' ? (
        <div className="flex flex-col items-center gap-2 p-6 text-center">
          <p className="text-sm text-text-muted">No faxes match your search</p>
          <button type="button" className={`${textButton} text-accent hover:bg-accent/10`} onClick={() => setSearch('')}>
            Clear search
          </button>
        </div>
      ) : (
        <p className="p-6 text-center text-sm text-text-muted">No faxes found</p>
      );
  } else {
    body = (
      <>
        {visible.map((fax, i) => (
          <FaxHistoryRow
            key={keys[i]}
            fax={fax}
            onClick={() => setOpenFax(fax)}
            onContactClick={(anchor) => setPopover({ fax, anchor })}
            onSendFax={onSendFax}
          />
        ))}
        {hasMore && query === '' && (
          <div className="flex justify-center p-3">
            <button
              type="button"
              className={`${textButton} border border-border text-text-secondary hover:bg-background disabled:opacity-60`}
              disabled={loadingMore}
              onClick={() => void loadOlder()}
            >
              {loadingMore ? 'Loading...' : 'Load older faxes'}
            </button>
          </div>
        )}
      </>
    );
  }

  return (
    <div data-tour-id="fax-history-panel" className="flex min-h-0 flex-1 flex-col bg-surface">
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-4 py-3">
        <h2 className="mr-auto text-base font-semibold text-text-primary">Fax History</h2>
        {lines.length >= 2 && (
          <select
            aria-label="Fax line"
            title="Filter by fax number"
            value={lineShown}
            onChange={(e) => setLine(e.target.value)}
            className="rounded-md border border-border bg-surface px-2 py-1 text-sm text-text-primary"
          >
            <option value="all">All lines</option>
            {lines.map((l) => (
              <option key={l} value={l}>
                {l}
              </option>
            ))}
          </select>
        )}
        <div data-tour-id="fax-history-filter" role="group" aria-label="Direction" className="flex overflow-hidden rounded-md border border-border">
          {DIRECTIONS.map((d) => (
            <button
              key={d.value}
              type="button"
              aria-pressed={direction === d.value}
              onClick={() => setDirection(d.value)}
              className={`px-3 py-1 text-sm ${
                direction === d.value ? 'bg-accent text-text-on-primary' : 'text-text-secondary hover:bg-background'
              }`}
            >
              {d.label}
            </button>
          ))}
        </div>
        <button
          type="button"
          className={`${textButton} text-accent hover:bg-accent/10 disabled:opacity-60`}
          disabled={loading}
          onClick={() => void reloadOnce()}
        >
          {loading ? 'Loading...' : 'Refresh'}
        </button>
      </div>
      <div className="border-b border-border px-4 py-2">
        <div data-tour-id="fax-history-search" className="relative">
          <Search className="pointer-events-none absolute left-2.5 top-1/2 h-4 w-4 -translate-y-1/2 text-text-muted" aria-hidden />
          <input
            type="text"
            aria-label="Search fax history"
            placeholder="Search by number, name, or status..."
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            className="w-full rounded-md border border-border bg-surface py-1.5 pl-8 pr-8 text-sm text-text-primary placeholder:text-text-muted focus:border-accent focus:outline-none"
          />
          {search && (
            <button
              type="button"
              title="Clear search"
              onClick={() => setSearch('')}
              className="absolute right-2 top-1/2 -translate-y-1/2 px-1 text-base leading-none text-text-muted hover:text-text-primary"
            >
              ×
            </button>
          )}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">{body}</div>
      {/* Stepping through the dialog stays inside the filters the list shows now. Each opening is a
          fresh dialog: a print still running from the last one does not hold this one's buttons. */}
      {openFax && (
        <FaxDetailDialog fax={openFax} faxList={visible} onClose={() => setOpenFax(null)} onNavigate={setOpenFax} />
      )}
      {popover && (
        <NumberPopover
          phone={popover.fax.number}
          contactName={popover.fax.contactName}
          contactCompany={popover.fax.contactCompany}
          contactId={popover.fax.contactId}
          anchorRect={popover.anchor}
          onClose={() => setPopover(null)}
          onViewContact={onViewContact}
          onSendFax={onSendFax}
          onAddContact={(phone) => onAddContact(phone)}
        />
      )}
    </div>
  );
}
