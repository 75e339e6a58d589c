import { useEffect, useRef, useState } from 'react';
import { Check, Loader2, X } from 'lucide-react';
import { callBackend } from '../native/backend';
import { buttonClass } from '../settings/shared';

type FirewallState = 'idle' | 'working' | 'success' | 'error' | 'needs-elevation';

export const FIREWALL_SUCCESS_MS = 3000;
export const FIREWALL_ERROR_MS = 5000;

const messageClass: Record<FirewallState, string> = {
  idle: '',
  working: 'text-text-muted',
  success: 'text-success',
  error: 'text-error',
  'needs-elevation': 'text-yellow-700 dark:text-yellow-400',
};

/** Opens the listener's port in the workstation's firewall, asking for admin rights when needed. */
export function FirewallControl({ port }: { port: number }) {
  const [state, setState] = useState<FirewallState>('idle');
  const [message, setMessage] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const settle = (next: FirewallState, text: string, backToIdleMs?: number) => {
    setState(next);
    setMessage(text);
    if (backToIdleMs !== undefined) {
      timer.current = setTimeout(() => {
        setState('idle');
        setMessage('');
      }, backToIdleMs);
    }
  };

  const configure = async (elevate: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    setState('working');
    setMessage('');
    try {
      const r = await callBackend(elevate ? 'elevate_firewall_rule' : 'ensure_firewall_rule', { port });
      if (r?.elevation_required) settle('needs-elevation', 'Admin privileges required');
      // The sidecar says what it did: with no firewall active there is no rule to configure.
      else if (r?.ok) settle('success', r.message || 'Firewall rule configured', FIREWALL_SUCCESS_MS);
      else settle('error', r?.error || 'Failed to configure firewall', FIREWALL_ERROR_MS);
    } catch {
      settle('error', 'Firewall configuration failed', FIREWALL_ERROR_MS);
    }
  };

  return (
    <div className="flex items-center gap-2">
      {state === 'needs-elevation' ? (
        <button
          type="button"
          className="rounded-lg border border-warning px-3 py-1.5 text-sm font-semibold text-warning hover:bg-warning/10"
          onClick={() => void configure(true)}
        >
          Retry as Admin
        </button>
      ) : (
        <button
          type="button"
          className={`${buttonClass} inline-flex items-center gap-1.5`}
          disabled={state === 'working'}
          onClick={() => void configure(false)}
        >
          {state === 'working' && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
          {state === 'success' && <Check className="h-4 w-4 text-success" aria-hidden />}
          {state === 'error' && <X className="h-4 w-4 text-error" aria-hidden />}
          {state === 'working' ? 'Configuring...' : state === 'success' ? 'Configured' : 'Allow in Firewall'}
        </button>
      )}
      {state !== 'idle' && message && (
        <span role="status" className={`text-xs ${messageClass[state]}`}>
          {message}
        </span>
      )}
    </div>
  );
}
