import { useCallback, useEffect, useRef, useState } from 'react';
import { formatFaxNumber } from '../lib/format';
import { callBackend, errorText } from '../native/backend';
import type { AssignmentEntry } from '../native/types';
import { Message, primaryButtonClass } from './shared';

type Msg = { kind: 'success' | 'error'; text: string } | null;
const UPDATED = 'Vintrel assignments updated.';

const hasOwner = (owner: string | null | undefined) => owner !== null && owner !== undefined && owner !== '';

/** The ticked free numbers to claim and the unticked own numbers to release. */
function changesOf(results: Record<string, AssignmentEntry>, deviceId: string, checked: Set<string>) {
  const numbers = Object.keys(results);
  return {
    toClaim: numbers.filter((n) => checked.has(n) && !hasOwner(results[n]?.owner)),
    toRelease: numbers.filter((n) => results[n]?.owner === deviceId && !checked.has(n)),
  };
}

/** Applies the ticked changes; resolves true when every claim and release went through. */
export type PendingAssignments = () => Promise<boolean>;

/**
 * Claims the account's free fax numbers for this workstation and releases the ones it holds.
 * `onPendingChange` hears of ticks not yet applied (null once there are none), so that the
 * dialog's Save can apply them instead of dropping them.
 */
export function NumberAssignmentsSection({
  isConnected,
  onPendingChange,
}: {
  isConnected: boolean;
  onPendingChange?: (apply: PendingAssignments | null) => void;
}) {
  const [results, setResults] = useState<Record<string, AssignmentEntry>>({});
  const [deviceId, setDeviceId] = useState('');
  const [checked, setChecked] = useState<Set<string>>(new Set());
  const [loading, setLoading] = useState(false);
  const [applying, setApplying] = useState(false);
  const [message, setMessage] = useState<Msg>(null);

  /** Reads the list; a message set by the apply that asked for it stays. */
  const load = useCallback(async (keepMessage = false) => {
    setLoading(true);
    if (!keepMessage) setMessage(null);
    try {
      const r = await callBackend('list_assignments');
      if (r?.error) {
        setMessage({ kind: 'error', text: r.error });
        return;
      }
      const res = r?.results && typeof r.results === 'object' ? r.results : {};
      const me = r?.device_id ?? '';
      setResults(res);
      setDeviceId(me);
      setChecked(new Set(Object.keys(res).filter((n) => res[n]?.owner === me)));
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (isConnected) void load();
  }, [isConnected, load]);

  const { toClaim, toRelease } = changesOf(results, deviceId, checked);
  const pending = toClaim.length > 0 || toRelease.length > 0;
  const applyRef = useRef<PendingAssignments | null>(null);
  const hasPending = isConnected && !applying && pending;
  useEffect(() => {
    if (!onPendingChange) return;
    onPendingChange(hasPending ? () => applyRef.current?.() ?? Promise.resolve(true) : null);
  }, [hasPending, onPendingChange]);
  useEffect(() => () => onPendingChange?.(null), [onPendingChange]);

  if (!isConnected) {
    return (
      <div className="rounded-lg border border-border bg-background p-4 text-sm text-text-secondary">
        Connect your account to manage fax retrieval.
      </div>
    );
  }

  const numbers = Object.keys(results);
  const ownedByOther = (n: string) => hasOwner(results[n]?.owner) && results[n]?.owner !== deviceId;

  const toggle = (n: string) => {
    if (ownedByOther(n)) return;
    setChecked((prev) => {
      const next = new Set(prev);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  };

  const apply = async (): Promise<boolean> => {
    setApplying(true);
    setMessage(null);
    try {
      // Release first: a number moved between workstations must be free before it is claimed.
      if (toRelease.length) {
        const r = await callBackend('unregister_assignments', { numbers: toRelease });
        if (r?.error) {
          setMessage({ kind: 'error', text: r.error });
          return false;
        }
      }
      let msg: Msg = { kind: 'success', text: UPDATED };
      if (toClaim.length) {
        const r = await callBackend('request_assignments', { numbers: toClaim });
        if (r?.error) {
          setMessage({ kind: 'error', text: r.error });
          return false;
        }
        const outcome = r?.response?.results ?? {};
        const denied = Object.entries(outcome).filter(([, v]) => v?.status === 'denied');
        if (denied.length) {
          msg = {
            kind: 'error',
            text:
              'Some numbers could not be claimed: ' +
              denied.map(([n, v]) => `${formatFaxNumber(n)} (owned by ${v?.owner ?? ''})`).join(', '),
          };
        }
      }
      setMessage(msg);
      await load(true);
      return msg.kind === 'success';
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
      return false;
    } finally {
      setApplying(false);
    }
  };
  applyRef.current = apply;

  return (
    <div className="rounded-lg border border-border bg-background p-4">
      <div className="mb-1 flex items-center justify-between">
        <h4 className="text-sm font-semibold text-text-primary">Fax Number Assignments</h4>
        <button
          type="button"
          className="text-xs text-accent hover:underline disabled:opacity-50"
          disabled={loading}
          onClick={() => void load()}
        >
          {loading ? 'Loading...' : 'Refresh'}
        </button>
      </div>
      <p className="mb-3 text-xs text-text-secondary">Select which numbers this device will receive faxes for</p>
      {loading && numbers.length === 0 ? (
        <p className="text-sm text-text-muted">Loading assignments...</p>
      ) : numbers.length === 0 ? (
        <p className="text-sm text-text-muted">No fax numbers found for this account.</p>
      ) : (
        <ul className="space-y-1">
          {numbers.map((n) => {
            const other = ownedByOther(n);
            const mine = results[n]?.owner === deviceId;
            const isChecked = checked.has(n);
            return (
              <li
                key={n}
                data-testid={`assignment-${n}`}
                onClick={() => toggle(n)}
                className={`flex items-center gap-3 rounded-md px-2 py-1.5 ${
                  other ? 'cursor-not-allowed opacity-50' : 'cursor-pointer hover:bg-surface'
                }`}
              >
                <input
                  type="checkbox"
                  aria-label={formatFaxNumber(n)}
                  checked={isChecked}
                  disabled={other}
                  onChange={() => undefined}
                  onClick={(e) => {
                    e.stopPropagation();
                    toggle(n);
                  }}
                />
                <span className="flex-1 font-mono text-sm text-text-primary">{formatFaxNumber(n)}</span>
                {mine ? (
                  <span className="rounded-full bg-success/10 px-2 py-0.5 text-xs text-success">This Device</span>
                ) : other ? (
                  <span className="rounded-full bg-error/10 px-2 py-0.5 text-xs text-error">{results[n]?.owner}</span>
                ) : !isChecked ? (
                  <span className="rounded-full bg-border px-2 py-0.5 text-xs text-text-secondary">Available</span>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
      {message && (
        <div className="mt-3">
          <Message kind={message.kind} text={message.text} />
        </div>
      )}
      {pending && (
        <button type="button" className={`${primaryButtonClass} mt-3`} disabled={applying} onClick={() => void apply()}>
          {applying ? 'Updating...' : 'Apply Changes'}
        </button>
      )}
    </div>
  );
}
