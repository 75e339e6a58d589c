import { useCallback, useEffect, useRef, useState } from 'react';
import { useAuthState } from '../auth/AuthStateProvider';
import { lifecycleDot, lifecycleLabel, type DotTone } from '../auth/lifecycle';
import { formatPollCountdown, formatTokenRemaining, tokenBarTone, tokenRemainingPercent } from '../lib/format';
import { callBackend, onEvent } from '../native/backend';
import { APP_VERSION } from '../version';

export const TOKEN_TICK_MS = 30_000;
export const POLL_TICK_MS = 1000;
export const MESSAGE_MS = 4000;
const DEFAULT_POLL_MINUTES = 5;

// The receiver's own words for why a pass found nothing to do ("no save folder is set; choose
// one in Settings"), so the user learns what to set without reading the log.
function receiverReason(payload: unknown, key: 'reason' | 'error'): string | null {
  const value = (payload as Record<string, unknown> | null | undefined)?.[key];
  return typeof value === 'string' && value.trim() ? value.trim() : null;
}
const withReason = (text: string, reason: string | null) => (reason ? `${text}: ${reason}` : text);

const toneText: Record<DotTone, string> = {
  success: 'text-success',
  warning: 'text-warning',
  error: 'text-error',
  muted: 'text-text-muted',
};
const toneBg: Record<DotTone, string> = {
  success: 'bg-success',
  warning: 'bg-warning',
  error: 'bg-error',
  muted: 'bg-text-muted',
};

function Bar({ percent, tone }: { percent: number; tone: DotTone }) {
  return (
    <span className="ml-1.5 inline-block h-1.5 w-16 overflow-hidden rounded-full bg-border" aria-hidden>
      <span className={`block h-full ${toneBg[tone]}`} style={{ width: `${percent}%` }} />
    </span>
  );
}

export function StatusBar({ ready, settingsVersion }: { ready: boolean; settingsVersion: number }) {
  const { lifecycle, userActionRequired } = useAuthState();

  const [tokenExpiry, setTokenExpiry] = useState<string | null>(null);
  const [tokenText, setTokenText] = useState('--:--');
  const [tokenPercent, setTokenPercent] = useState(100);
  const [refreshing, setRefreshing] = useState(false);
  const [hasSelected, setHasSelected] = useState(false);
  const [pollMinutes, setPollMinutes] = useState(DEFAULT_POLL_MINUTES);
  const [countdown, setCountdown] = useState(-1);
  const [polling, setPolling] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [idleReason, setIdleReason] = useState<string | null>(null);

  const countdownRef = useRef(-1);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const fullInterval = pollMinutes * 60;

  const showMessage = useCallback((text: string) => {
    setMessage(text);
    if (messageTimer.current) clearTimeout(messageTimer.current);
    messageTimer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
  }, []);
  useEffect(
    () => () => {
      if (messageTimer.current) clearTimeout(messageTimer.current);
    },
    [],
  );

  const setCount = useCallback((v: number) => {
    countdownRef.current = v;
    setCountdown(v);
  }, []);

  const reloadState = useCallback(async () => {
    try {
      const s = await callBackend('get_app_state');
      if (typeof s?.bearer_token_expires === 'string' && s.bearer_token_expires) setTokenExpiry(s.bearer_token_expires);
      setHasSelected(Array.isArray(s?.selected_fax_numbers) && s.selected_fax_numbers.length > 0);
    } catch {
      // keep what the bar showed
    }
  }, []);

  const reloadSettings = useCallback(async () => {
    try {
      const s = await callBackend('get_settings');
      const minutes = Number(s?.polling_frequency) || DEFAULT_POLL_MINUTES;
      setPollMinutes(Math.max(1, Math.trunc(minutes)));
    } catch {
      // keep the interval in force
    }
  }, []);

  const reloadReceiver = useCallback(async () => {
    try {
      setIdleReason(receiverReason(await callBackend('get_receiver_status'), 'reason'));
    } catch {
      // keep what the tooltip said
    }
  }, []);

  // Token countdown: at once on every new expiry, then every 30 seconds.
  useEffect(() => {
    if (!tokenExpiry) return;
    const update = () => {
      setTokenText(formatTokenRemaining(tokenExpiry));
      setTokenPercent(tokenRemainingPercent(tokenExpiry));
    };
    update();
    const t = setInterval(update, TOKEN_TICK_MS);
    return () => clearInterval(t);
  }, [tokenExpiry]);

  // The core refreshes the bearer token in the background and says so only through a lifecycle
  // change, so every change re-reads the expiry.
  useEffect(() => {
    if (lifecycle.state === 'unknown') return;
    void reloadState();
  }, [lifecycle, reloadState]);

  useEffect(() => {
    if (!ready) return;
    void reloadState();
    void reloadSettings();
    void callBackend('start_receiver').then(
      (r) => setIdleReason(receiverReason(r, 'reason')),
      () => undefined,
    );
  }, [ready, reloadState, reloadSettings]);

  const seenVersion = useRef(settingsVersion);
  useEffect(() => {
    if (seenVersion.current === settingsVersion) return;
    seenVersion.current = settingsVersion;
    if (!ready) return;
    void reloadSettings();
    void reloadState();
    void callBackend('reset_poll_timer').catch(() => undefined);
    void reloadReceiver();
  }, [settingsVersion, ready, reloadSettings, reloadState, reloadReceiver]);

  // Poll countdown: drives the sidecar's receiver while this workstation has numbers to fetch.
  useEffect(() => {
    if (!ready || !hasSelected) {
      setCount(-1);
      return;
    }
    setCount(fullInterval);
    const t = setInterval(() => {
      if (countdownRef.current <= 1) {
        void callBackend('poll_now').catch(() => undefined);
        setCount(fullInterval);
      } else {
        setCount(countdownRef.current - 1);
      }
    }, POLL_TICK_MS);
    return () => clearInterval(t);
  }, [ready, hasSelected, fullInterval, setCount]);

  useEffect(() => {
    if (!ready) return;
    const stops = [
      onEvent('receiver_poll_started', () => {
        setPolling(true);
        showMessage('Checking for new faxes...');
      }),
      onEvent('receiver_pass_complete', (p) => {
        setPolling(false);
        if (countdownRef.current !== -1) setCount(fullInterval);
        const reason = receiverReason(p, 'reason');
        setIdleReason(reason);
        showMessage(withReason('Poll complete', reason));
        window.dispatchEvent(new Event('fax-poll-complete'));
      }),
      onEvent('receiver_error', (p) => {
        setPolling(false);
        showMessage(withReason('Poll encountered an error', receiverReason(p, 'error')));
        void reloadReceiver();
      }),
      onEvent('token_refreshed', (p) => {
        if (typeof p?.bearer_token_expires === 'string' && p.bearer_token_expires) setTokenExpiry(p.bearer_token_expires);
        showMessage('Token refreshed');
      }),
      onEvent('assignments_changed', () => {
        void reloadState();
        void reloadReceiver();
        showMessage('Fax number assignments updated');
      }),
    ];
    return () => stops.forEach((s) => s());
  }, [ready, fullInterval, reloadState, reloadReceiver, showMessage, setCount]);

  const manualPoll = () => {
    if (polling) return;
    setPolling(true);
    setCount(0);
    showMessage('Manual fax poll requested');
    callBackend('poll_now').catch(() => setPolling(false));
  };

  const manualRefresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    showMessage('Refreshing token...');
    try {
      // The command reports a failed retrieval in its answer rather than by rejecting.
      const r = await callBackend('retrieve_token');
      await reloadState();
      if (r?.ok === false) showMessage('Token refresh failed');
    } catch {
      showMessage('Token refresh failed');
    } finally {
      setRefreshing(false);
    }
  };

  let pollLabel: string;
  if (polling) pollLabel = 'Checking...';
  else if (hasSelected) pollLabel = formatPollCountdown(countdown);
  else pollLabel = 'Idle';
  const pollTitle = polling
    ? 'Checking for new faxes...'
    : hasSelected
      ? idleReason
        ? `Click to check now — ${idleReason}`
        : 'Click to check now'
      : 'Enable Vintrel in Settings to start polling';
  const showPollBar = hasSelected && !polling && countdown > 0;

  const expired = tokenText === 'Expired';
  const showTokenBar = tokenExpiry !== null && !expired && tokenText !== '--:--';
  const label = lifecycleLabel(lifecycle);
  const dot = lifecycleDot(lifecycle);

  return (
    <footer
      data-tour-id="status-bar"
      className="flex h-8 shrink-0 items-center gap-4 border-t border-border bg-surface px-4 text-xs text-text-secondary"
    >
      <span>
        {'Backend: '}
        {ready ? (
          <span className="text-success">Connected</span>
        ) : (
          <span className="animate-pulse text-warning">Connecting...</span>
        )}
      </span>
      <button
        type="button"
        className="inline-flex items-center hover:text-text-primary disabled:cursor-default"
        title={pollTitle}
        disabled={polling}
        onClick={manualPoll}
        data-testid="poll-element"
      >
        {'Poll: '}
        <span className={polling ? 'ml-1 animate-pulse text-accent' : 'ml-1'}>{pollLabel}</span>
        {showPollBar && <Bar percent={(countdown / fullInterval) * 100} tone="success" />}
      </button>
      {message && (
        <span className="min-w-0 truncate text-text-primary" title={message}>
          {message}
        </span>
      )}
      <span className="flex-1" />
      {lifecycle.state !== 'authenticated' && (
        <span
          role="status"
          aria-live="polite"
          className={`inline-flex items-center gap-1.5 ${userActionRequired ? 'text-error' : 'text-text-secondary'}`}
          title={userActionRequired ? `${label} — click to reconnect` : label}
        >
          <span
            data-testid="lifecycle-dot"
            data-tone={dot.tone}
            className={`inline-block h-2 w-2 rounded-full ${toneBg[dot.tone]} ${dot.pulsing ? 'animate-pulse' : ''}`}
          />
          {label}
        </span>
      )}
      <button
        type="button"
        className="inline-flex items-center hover:text-text-primary disabled:cursor-default"
        title={refreshing ? 'Refreshing token...' : 'Click to refresh token'}
        disabled={refreshing}
        onClick={() => void manualRefresh()}
        data-testid="token-element"
      >
        {'Token: '}
        <span className={`ml-1 ${expired ? 'text-error' : ''}`}>{refreshing ? '...' : tokenText}</span>
        {showTokenBar && (
          <span data-testid="token-bar" data-tone={tokenBarTone(tokenPercent)} data-percent={tokenPercent.toFixed(1)}>
            <Bar percent={tokenPercent} tone={tokenBarTone(tokenPercent)} />
          </span>
        )}
      </button>
      <span className={toneText.muted}>{'Quorvel v' + APP_VERSION}</span>
    </footer>
  );
}
