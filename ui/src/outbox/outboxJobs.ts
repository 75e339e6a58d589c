// How the outbox reads, sorts and words the sidecar's queue of outgoing fax jobs.
import { formatFaxNumber } from '../lib/format';
import type { OutboxJob } from '../native/types';

export type OutboxSectionName = 'Active' | 'Needs Attention' | 'Completed';

const SECTION_OF: Record<string, OutboxSectionName> = {
  queued: 'Active',
  accepted: 'Active',
  failed_delivery: 'Needs Attention',
  invalid_number: 'Needs Attention',
  quarantined: 'Needs Attention',
  delivery_unknown: 'Needs Attention',
  delivered: 'Completed',
};

export const SECTION_ORDER: readonly OutboxSectionName[] = ['Active', 'Needs Attention', 'Completed'];

/** The jobs of each section, in the sidecar's order; a status word we do not know goes nowhere. */
export function sectionJobs(jobs: readonly OutboxJob[]): Record<OutboxSectionName, OutboxJob[]> {
  const out: Record<OutboxSectionName, OutboxJob[]> = { Active: [], 'Needs Attention': [], Completed: [] };
  for (const job of jobs) {
    const section = SECTION_OF[job.status];
    if (section) out[section].push(job);
  }
  return out;
}

const RETRYABLE = new Set(['failed_delivery', 'quarantined', 'delivery_unknown']);
/** A send that could not be prepared holds no files: there is nothing to send again. */
export const canRetry = (job: Pick<OutboxJob, 'status' | 'file_count'>) =>
  RETRYABLE.has(job.status) && job.file_count !== 0;
/** A job that is queued or being sent belongs to the sender until it finishes. */
export const canDismiss = (status: string) => status !== 'queued' && status !== 'accepted';
export const canFixNumber = (status: string) => status === 'invalid_number';

const SOURCE_OF: Record<string, string> = { crx: 'Computer-Rx', liberty: 'LibertyRx' };

/** Where a job came from: a pharmacy system by name, anything else was sent by hand. */
export const jobSource = (type: string | undefined) => SOURCE_OF[type ?? ''] ?? 'Manual';

/** (AAA) PPP-NNNN for ten digits, a leading 1 of eleven dropped; anything else as given. */
export const formatJobNumber = formatFaxNumber;

/** (AAA) PPP-NNNN for exactly ten digits; anything else as given. */
export function formatTenDigits(digits: string): string {
  return /^\d{10}$/.test(digits) ? `(${digits.slice(0, 3)}) ${digits.slice(3, 6)}-${digits.slice(6)}` : digits;
}

/** "Mar 8, 2:15 AM" in the user's locale; a text that is not a date-time is shown as it came. */
export function formatJobTime(text: string): string {
  const d = new Date(text);
  if (!text || Number.isNaN(d.getTime())) return text;
  return d.toLocaleString(undefined, { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' });
}

/** The file's own name, whichever separator the path uses. */
export function jobFileName(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? '';
  return name === '' ? path : name;
}

/** What a job is labelled by: its document's name as the sidecar sends it, else the file's name. */
export function jobDocumentLabel(job: Pick<OutboxJob, 'file' | 'document_name'>): string {
  return job.document_name || jobFileName(job.file ?? '');
}

export interface NumberSuggestion {
  label: string;
  digits: string;
}

/** Area codes offered for a seven-digit number: the practice's own region first. */
const LOCAL_AREA_CODES = ['405', '918'];

/** What is wrong with a fax number the sender refused, and ready-made corrections for it. */
export function detectNumberIssues(text: string): { issues: string[]; suggestions: NumberSuggestion[] } {
  const digits = text.replace(/\D/g, '');
  const issues: string[] = [];
  const suggestions: NumberSuggestion[] = [];
  const suggest = (label: string, ten: string) =>
    suggestions.push({ label: `${label}: ${formatTenDigits(ten)}`, digits: ten });

  if (/[^\d\s()\-+.]/.test(text)) {
    issues.push('Contains letters or special characters.');
    if (digits.length === 10) suggest('Use cleaned digits', digits);
  }
  if (digits.length === 7) {
    issues.push('Only 7 digits — missing area code.');
    for (const area of LOCAL_AREA_CODES) suggest(`Add area code ${area}`, area + digits);
  }
  if (digits.length === 11 && digits.startsWith('1')) {
    issues.push('11 digits with leading 1 — may be a country code prefix.');
    suggest('Strip leading 1', digits.slice(1));
  }
  if (digits.length > 11) {
    issues.push(`Too many digits (${digits.length}).`);
    if (digits.startsWith('1')) suggest('Use first 10 after leading 1', digits.slice(1, 11));
    else suggest('Use first 10 digits', digits.slice(0, 10));
  }
  if (digits.length >= 1 && digits.length <= 6) {
    issues.push(`Only ${digits.length} digit${digits.length === 1 ? '' : 's'} — incomplete number.`);
  }
  if (digits.length >= 7 && /^0+$/.test(digits)) issues.push('Number is all zeros.');
  return { issues, suggestions };
}

/** The number's digits as area, prefix and line number, for the three correction fields. */
export function splitFaxNumberParts(text: string): { area: string; prefix: string; suffix: string } {
  let digits = text.replace(/\D/g, '');
  if (digits.length === 11 && digits.startsWith('1')) digits = digits.slice(1);
  digits = digits.slice(0, 10);
  if (digits.length === 7) return { area: '', prefix: digits.slice(0, 3), suffix: digits.slice(3) };
  return { area: digits.slice(0, 3), prefix: digits.slice(3, 6), suffix: digits.slice(6, 10) };
}
