// Input rules of the Integrations tab, kept apart so they can be checked on their own.
import type { WinRxCandidate } from '../native/types';

export const DEFAULT_LIBERTY_PORT = 18761;
export const INTEGRATION_ACK_KEY = 'quorvel_integration_ack';

export const digitsOnly = (text: string, max: number) => text.replace(/\D/g, '').slice(0, max);

/** The typed port; an empty entry or 0 falls back to the default, anything else stays as typed. */
export function portFromInput(text: string): number {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) || n === 0 ? DEFAULT_LIBERTY_PORT : n;
}

/** The first confirmed WinRx folder, else the first one found. */
export function pickWinRxPath(candidates: WinRxCandidate[]): string | null {
  if (candidates.length === 0) return null;
  return (candidates.find((c) => c.confirmed) ?? candidates[0]).path;
}

/** Adds detected addresses to the typed list, dropping blanks and repeats. */
export function mergeAllowedIps(current: string, detected: string[]): string {
  const typed = current
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);
  return [...new Set([...typed, ...detected])].join(', ');
}

export function integrationAcknowledged(): boolean {
  try {
    return localStorage.getItem(INTEGRATION_ACK_KEY) === 'true';
  } catch {
    return false;
  }
}

export function acknowledgeIntegration(): void {
  try {
    localStorage.setItem(INTEGRATION_ACK_KEY, 'true');
  } catch {
    // the disclaimer will simply be asked again next time
  }
}
