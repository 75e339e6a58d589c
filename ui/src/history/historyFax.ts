import type { FaxSummary } from '../native/types';

/** A history row as the list shows it: the core's row plus the address-book names found for it. */
export interface HistoryFax extends FaxSummary {
  contactName?: string;
  contactCompany?: string;
  contactId?: string;
}

/**
 * The digits an address-book match is keyed by: a leading country code 1 of eleven digits is
 * dropped, and at most ten digits are kept, so "+1 (555) 555-0100" and "555-555-0100" meet.
 */
export function contactLookupDigits(number: string): string {
  const digits = number.replace(/\D/g, '');
  if (digits.length === 11 && digits.startsWith('1')) return digits.slice(1);
  return digits.slice(0, 10);
}
