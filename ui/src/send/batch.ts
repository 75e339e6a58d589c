// The group batch handed over by the address book, and what the panel tells the user about it.

export interface BatchRecipient {
  id?: string | number;
  name?: string;
  fax: string;
  custom_cover_sheet?: unknown;
  custom_cover_sheet_attn?: string;
  custom_cover_sheet_note?: string;
}

export interface BatchSend {
  groupName: string;
  recipients: BatchRecipient[];
}

export interface BatchProgress {
  running: true;
  completed: number;
  failed: number;
  total: number;
  groupName: string;
}

export interface BatchSummary {
  completed: number;
  failed: number;
  total: number;
  groupName: string;
}

/** Pause between two members of a batch. */
export const BATCH_GAP_MS = 700;
export const BATCH_SUMMARY_MS = 10_000;
export const BATCH_SUMMARY_FAILED_MS = 15_000;

export function plural(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}

/** How long a batch of `count` faxes takes, in words ("about 10 seconds"). */
export function estimateBatchDuration(count: number): string {
  const seconds = Math.max(1, Math.ceil(count * 0.75));
  if (seconds < 10) return `about ${seconds} ${plural(seconds, 'second', 'seconds')}`;
  if (seconds < 60) return `about ${Math.max(5, Math.round(seconds / 5) * 5)} seconds`;
  const minutes = Math.ceil(seconds / 60);
  return `about ${minutes} ${plural(minutes, 'minute', 'minutes')}`;
}
