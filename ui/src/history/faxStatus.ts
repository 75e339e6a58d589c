// How a fax's status and source read on screen. Shared by the history list and the fax viewer so
// that a fax looks the same in both.

export type FaxStatusTone = 'success' | 'error' | 'warning' | 'secondary';

interface StatusLook {
  label: string;
  tone: FaxStatusTone;
}

// The core already normalises the service's statuses to labels; the page accepts either form.
const STATUS_LOOKS: Record<string, StatusLook> = {
  downloaded: { label: 'Downloaded', tone: 'success' },
  delivered: { label: 'Delivered', tone: 'success' },
  'not downloaded': { label: 'Not Downloaded', tone: 'error' },
  not_downloaded: { label: 'Not Downloaded', tone: 'error' },
  failed: { label: 'Failed', tone: 'error' },
  pending: { label: 'Pending', tone: 'warning' },
  unavailable: { label: 'Unavailable', tone: 'warning' },
};

function lookOf(status: string | null | undefined): StatusLook | undefined {
  return STATUS_LOOKS[(status ?? '').toLowerCase()];
}

/** The status as the user reads it; an unknown status is shown as it came. */
export function faxStatusLabel(status: string | null | undefined): string {
  return lookOf(status)?.label ?? status ?? '';
}

export function faxStatusTone(status: string | null | undefined): FaxStatusTone {
  return lookOf(status)?.tone ?? 'secondary';
}

/** Classes of the status chip: the tone's colour for the text, the same at 10 % behind it. */
export const FAX_STATUS_CHIP_CLASSES: Record<FaxStatusTone, string> = {
  success: 'text-success bg-success/10',
  error: 'text-error bg-error/10',
  warning: 'text-warning bg-warning/10',
  secondary: 'text-text-secondary bg-text-secondary/10',
};

export interface FaxSourceBadge {
  label: string;
  tooltip: string;
  className: string;
}

/** Badges of the pharmacy integrations that send faxes on their own, by the fax tag's source. */
export const faxSourceBadges: Readonly<Record<string, FaxSourceBadge>> = {
  crx: {
    label: 'CRx',
    tooltip: 'Auto-sent by Computer-Rx integration',
    className: 'bg-blue-100 text-blue-700 dark:bg-blue-950 dark:text-blue-300',
  },
  lrx: {
    label: 'LRx',
    tooltip: 'Auto-sent by Liberty Rx integration',
    className: 'bg-purple-100 text-purple-700 dark:bg-purple-950 dark:text-purple-300',
  },
};

/** The badge of a source, or undefined for a fax no integration sent. */
export function faxSourceBadge(source: string | null | undefined): FaxSourceBadge | undefined {
  return source && Object.hasOwn(faxSourceBadges, source) ? faxSourceBadges[source] : undefined;
}
