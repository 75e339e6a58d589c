import { useCallback, useEffect, useState } from 'react';
import { formatFaxNumber } from '../lib/format';
import { callBackend, errorText } from '../native/backend';
import type { AssignmentEntry } from '../native/types';
import { Message, primaryButtonClass } from './shared';

type Msg = { kind: 'success' | 'error'; text: string } | null;
const UPDATED = 'Vintrel assignments updated.';

/** Claims the account's free fax numbers for this workstation and releases the ones it holds. */
export function NumberAssignmentsSection({ isConnected }: { isConnected: boolean }) {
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

  if (!isConnected) {
    return (
      <div className="rounded-lg border border-border bg-background p-4 text-sm text-text-secondary">
        Connect your account to manage fax retrieval.
      </div>
    );
  }

  const numbers = Object.keys(results);
  const ownedByOther = (n: string) => {
    const owner = results[n]?.owner;
    return owner !== null && owner !== undefined && owner !== '' && owner !== deviceId;
  };
  const free = (n: string) => {
    const owner = results[n]?.owner;
    return owner === null || owner === undefined || owner === '';
  };
  const toClaim = numbers.filter((n) => checked.has(n) && free(n));
  const toRelease = numbers.filter((n) => results[n]?.owner === deviceId && !checked.has(n));

  const toggle = (n: string) => {
    if (ownedByOther(n)) return;
    setChecked((prev) => {
      const next = new Set(prev);
      if (next.has(n)) next.delete(n);
      else next.add(n);
      return next;
    });
  };

  const apply = async () => {
    setApplying(true);
    setMessage(null);
    try {
      // Release first: a number moved between workstations must be free before it is claimed.
      if (toRelease.length) {
        const r = await callBackend('unregister_assignments', { numbers: toRelease });
        if (r?.error) {
          setMessage({ kind: 'error', text: r.error });
          return;
        }
      }
      let msg: Msg = { kind: 'success', text: UPDATED };
      if (toClaim.length) {
        const r = await callBackend('request_assignments', { numbers: toClaim });
        if (r?.error) {
          setMessage({ kind: 'error', text: r.error });
          return;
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
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
    } finally {
      setApplying(false);
    }
  };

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
      {(toClaim.length > 0 || toRelease.length > 0) && (
        <button type="button" className={`${primaryButtonClass} mt-3`} disabled={applying} onClick={() => void apply()}>
          {applying ? 'Updating...' : 'Apply Changes'}
        </button>
      )}
    </div>
  );
}
