import type { Lifecycle } from '../native/types';

export type DotTone = 'muted' | 'warning' | 'success' | 'error';

const FAILURE_LABELS: Record<string, string> = {
  auth_token_revoked: 'Reconnect needed',
  jwt_expired_reinit_failed: 'Sign-in expired',
  bearer_refresh_failed: 'Token refresh failing',
  network_unreachable: 'Offline',
  qvapi_down: 'Server unreachable',
  unknown: 'Connection failed',
};

export function failureReasonLabel(reason: string | undefined): string {
  return (reason !== undefined && FAILURE_LABELS[reason]) || '';
}

export function lifecycleLabel(l: Lifecycle): string {
  switch (l.state) {
    case 'uninitialized':
      return 'Not connected';
    case 'authenticating':
      return 'Connecting…';
    case 'authenticated':
      return 'Connected';
    case 'refreshing':
      return 'Refreshing…';
    case 'failed':
      return failureReasonLabel(l.reason);
    default:
      return 'Status unknown';
  }
}

function isTransient(reason: string | undefined): boolean {
  return reason === 'network_unreachable' || reason === 'qvapi_down';
}

export function lifecycleDot(l: Lifecycle): { tone: DotTone; pulsing: boolean } {
  switch (l.state) {
    case 'authenticating':
    case 'refreshing':
      return { tone: 'warning', pulsing: true };
    case 'authenticated':
      return { tone: 'success', pulsing: false };
    case 'failed':
      return { tone: isTransient(l.reason) ? 'warning' : 'error', pulsing: false };
    default:
      return { tone: 'muted', pulsing: false };
  }
}

/** The core's own rule for when only the user can mend the connection. */
export function needsUserAction(l: Lifecycle): boolean {
  if (l.state !== 'failed') return false;
  if (l.reason === 'auth_token_revoked') return true;
  return !isTransient(l.reason) && (l.retries ?? 0) >= 3;
}
