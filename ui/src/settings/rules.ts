// Input rules of the Fax Options tab.

/** Polling minutes as typed: nothing or 0 gives 5, below 1 gives 1; large values stay. */
export function pollingFromInput(text: string): number {
  const n = parseInt(text, 10);
  if (Number.isNaN(n) || n === 0) return 5;
  return n < 1 ? 1 : n;
}

/** Server retention days as typed: nothing or 0 gives 365, then held to 1..365. */
export function retentionFromInput(text: string): number {
  const n = parseInt(text, 10);
  if (Number.isNaN(n) || n === 0) return 365;
  return Math.min(365, Math.max(1, n));
}

/** Computer-Rx picks up faxes from its RxIntake folder only as JPG files. */
export function rxIntakeRuleActive(s: {
  integration_enabled: boolean;
  integration_software: string;
  save_path: string;
}): boolean {
  if (!s.integration_enabled || s.integration_software !== 'Computer-Rx') return false;
  return (s.save_path ?? '').replace(/[/\\]+$/, '').toLowerCase().endsWith('rxintake');
}
