import { useState } from 'react';
import { formatAccountToken } from '../lib/format';
import { callBackend, errorText } from '../native/backend';
import type { SettingsView } from '../native/types';
import { FAX_USER_PLACEHOLDER } from '../onboarding/SetupWizard';
import { FieldBlock, FieldLabel, Message, StatusPill, inputClass, primaryButtonClass } from './shared';

export function AccountTab({ settings }: { settings: SettingsView }) {
  const connected = settings.validation_status === true && settings.fax_user !== '';
  const [domain, setDomain] = useState(settings.fax_user ?? '');
  const [token, setToken] = useState('');
  const [connecting, setConnecting] = useState(false);
  const [message, setMessage] = useState<{ kind: 'success' | 'error'; text: string } | null>(null);

  const connect = async () => {
    if (!domain.trim() || !token.trim()) {
      setMessage({ kind: 'error', text: 'Both fields are required.' });
      return;
    }
    setConnecting(true);
    setMessage(null);
    try {
      const r = await callBackend('initialize_session', { domain: domain.trim(), token: token.trim() });
      if (r?.ok === true) {
        setMessage({
          kind: 'success',
          text: 'Account connected successfully! Close and re-open settings to see updated status.',
        });
        setToken('');
      } else {
        setMessage({ kind: 'error', text: r?.error || 'Connection failed. Check your credentials.' });
      }
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
    } finally {
      setConnecting(false);
    }
  };

  return (
    <div>
      <div className="mb-5 rounded-lg border border-border bg-background p-4">
        <div className="mb-2 flex items-center justify-between">
          <span className="text-sm font-semibold text-text-primary">Account Status</span>
          <StatusPill good={connected} goodText="Connected" badText="Not Configured" />
        </div>
        {connected ? (
          <div>
            <div className="text-xs uppercase tracking-wide text-text-muted">Fax User</div>
            <div className="font-mono text-sm text-text-primary">{settings.fax_user}</div>
          </div>
        ) : (
          <p className="text-sm text-text-secondary">Enter your credentials below to connect this device.</p>
        )}
      </div>
      <FieldBlock>
        <FieldLabel htmlFor="account-domain">Fax User (Domain)</FieldLabel>
        <input
          id="account-domain"
          type="text"
          className={`${inputClass} font-mono`}
          placeholder={FAX_USER_PLACEHOLDER}
          value={domain}
          onChange={(e) => setDomain(e.target.value)}
        />
      </FieldBlock>
      <FieldBlock>
        <FieldLabel htmlFor="account-token">Authentication Token</FieldLabel>
        <input
          id="account-token"
          type="password"
          // No maxLength: it would cut a paste before the formatter keeps its ten digits.
          className={`${inputClass} font-mono tracking-widest`}
          placeholder="XXXXX-XXXXX"
          value={token}
          onChange={(e) => setToken(formatAccountToken(e.target.value))}
        />
      </FieldBlock>
      {message && (
        <div className="mb-4">
          <Message kind={message.kind} text={message.text} />
        </div>
      )}
      <button
        type="button"
        className={primaryButtonClass}
        disabled={connecting || !domain.trim() || !token.trim()}
        onClick={() => void connect()}
      >
        {connecting ? 'Connecting...' : connected ? 'Change Account' : 'Connect'}
      </button>
    </div>
  );
}
