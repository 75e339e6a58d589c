// Display forms shared by the status bar, the wizard and the settings dialog.

/** Keeps the digits of an account token, at most ten, with "-" after the fifth when more follow. */
export function formatAccountToken(input: string): string {
  const digits = input.replace(/\D/g, '').slice(0, 10);
  return digits.length > 5 ? `${digits.slice(0, 5)}-${digits.slice(5)}` : digits;
}

/** A fax number as people read it: (555) 201-0100 for ten digits, a leading 1 of eleven dropped. */
export function formatFaxNumber(number: string): string {
  let digits = number.replace(/\D/g, '');
  if (digits.length === 11 && digits.startsWith('1')) digits = digits.slice(1);
  if (digits.length === 10) return `(${digits.slice(0, 3)}) ${digits.slice(3, 6)}-${digits.slice(6)}`;
  return number;
}

const DAY_MS = 86_400_000;

function remainingMs(expiry: string, now: number): number {
  return Date.parse(expiry) - now;
}

/** Time left on a token as hh:mm, or "Expired". An unreadable expiry shows "--:--". */
export function formatTokenRemaining(expiry: string, now: number = Date.now()): string {
  const left = remainingMs(expiry, now);
  if (Number.isNaN(left)) return '--:--';
  if (left <= 0) return 'Expired';
  const hours = Math.floor(left / 3_600_000);
  const minutes = Math.floor((left % 3_600_000) / 60_000);
  return `${String(hours).padStart(2, '0')}:${String(minutes).padStart(2, '0')}`;
}

/** Share of a day left on a token, 0..100. */
export function tokenRemainingPercent(expiry: string, now: number = Date.now()): number {
  const left = remainingMs(expiry, now);
  if (Number.isNaN(left) || left <= 0) return 0;
  return Math.min(100, Math.max(0, (left / DAY_MS) * 100));
}

export function tokenBarTone(percent: number): 'success' | 'warning' | 'error' {
  if (percent > 50) return 'success';
  if (percent > 20) return 'warning';
  return 'error';
}

/** Seconds to the next poll: "now", "4:05" or "45s". */
export function formatPollCountdown(seconds: number): string {
  if (seconds <= 0) return 'now';
  if (seconds >= 60) return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
  return `${seconds}s`;
}
