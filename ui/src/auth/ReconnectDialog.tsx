import { useEffect, useRef, useState, type FormEvent } from 'react';
import { callBackend, errorText } from '../native/backend';
import { useAuthState } from './AuthStateProvider';
import { failureReasonLabel } from './lifecycle';
import { useSetupWizardOpen } from './setupActivity';

const STALE_TEXT =
  "We've been unable to refresh this device's connection for a while now. Paste your authentication token below — if it's the same one you have on file, that's fine; the re-entry forces a fresh handshake with our servers and almost always clears this state. If your admin issued you a new token, use that instead. Your fax numbers and settings are preserved.";
const REVOKED_TEXT =
  'Your authentication token is no longer valid. Paste the new token provided by your admin to reconnect this device. Your fax number(s) and settings will be preserved.';

/** Opens by itself when only the user can mend the connection; the wizard has the floor first. */
export function ReconnectDialog() {
  const { userActionRequired } = useAuthState();
  const wizardOpen = useSetupWizardOpen();
  if (!userActionRequired || wizardOpen) return null;
  return <ReconnectForm />;
}

function ReconnectForm() {
  const { lifecycle } = useAuthState();
  const [faxUser, setFaxUser] = useState<string | null>(null);
  const [token, setToken] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const tokenField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let gone = false;
    callBackend('get_app_state').then(
      (s) => {
        if (!gone) setFaxUser(typeof s?.fax_user === 'string' ? s.fax_user : '');
      },
      () => {
        if (!gone) setFaxUser('');
      },
    );
    return () => {
      gone = true;
    };
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = token.trim();
    if (!trimmed) {
      setError('Authentication token required');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const r = await callBackend('initialize_session', { domain: (faxUser ?? '').trim(), token: trimmed });
      if (r?.ok === true) setToken('');
      else setError(r?.error || 'Unknown error from server');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (faxUser) tokenField.current?.focus();
  }, [faxUser]);

  // A workstation with no account on file (a first run whose connection failed) has nothing to
  // reconnect: a modal it could neither fill nor leave would lock the user out of the wizard and
  // the settings that can connect it.
  if (!faxUser) return null;

  const failed = lifecycle.state === 'failed';
  const label = failed ? failureReasonLabel(lifecycle.reason) : '';

  return (
    <div className="fixed inset-0 z-[80] flex items-center justify-center bg-black/50 backdrop-blur-sm">
      <form
        role="dialog"
        aria-modal="true"
        aria-labelledby="reconnect-title"
        onSubmit={(e) => void submit(e)}
        className="w-full max-w-md rounded-xl border border-border bg-surface p-6 shadow-xl"
      >
        <div className="mb-3 flex items-center gap-2">
          <span className="inline-block h-2.5 w-2.5 animate-pulse rounded-full bg-error" aria-hidden />
          <h2 id="reconnect-title" className="text-lg font-semibold text-text-primary">
            Reconnect required
          </h2>
        </div>
        <p className="mb-4 text-sm text-text-secondary">
          {failed && label && <strong>{label}. </strong>}
          {failed && lifecycle.reason !== 'auth_token_revoked' ? STALE_TEXT : REVOKED_TEXT}
        </p>
        <label className="mb-3 block">
          <span className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">Account</span>
          <input
            type="text"
            readOnly
            value={faxUser}
            className="w-full rounded-lg border border-border bg-background px-3 py-2 font-mono text-sm text-text-primary"
          />
        </label>
        <label className="mb-3 block">
          <span className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">
            New authentication token
          </span>
          <input
            ref={tokenField}
            type="password"
            autoComplete="off"
            spellCheck={false}
            placeholder="Paste new token"
            disabled={busy}
            value={token}
            onChange={(e) => setToken(e.target.value)}
            className="w-full rounded-lg border border-border bg-background px-3 py-2 font-mono text-sm text-text-primary"
          />
        </label>
        {error && (
          <div role="alert" className="mb-3 rounded-lg bg-error/10 px-3 py-2 text-sm text-error">
            {error}
          </div>
        )}
        <button
          type="submit"
          disabled={busy || !token.trim()}
          className="w-full rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50"
        >
          {busy ? 'Reconnecting…' : 'Reconnect'}
        </button>
      </form>
    </div>
  );
}
