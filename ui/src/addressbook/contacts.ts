// The address book's views of the contact list: search, companies, groups and display forms.
import type { ChosenContact } from '../components/AppLayout';
import { formatFaxNumber } from '../lib/format';
import type { BatchRecipient } from '../send/batch';
import type { ContactRecord, CsvPreviewResult } from '../native/types';

export type Contact = ContactRecord;

export interface GroupSummary {
  name: string;
  memberCount: number;
}

export interface CompanyBucket {
  /** The trimmed company name; null for the contacts without one. */
  company: string | null;
  contacts: Contact[];
}

export interface CsvImportPreview {
  validCount: number;
  skippedCount: number;
  skippedRows: { row: number; reason: string }[];
  totalRows: number;
  columnsFound: string[];
  validContacts: Record<string, unknown>[];
}

/** (555) 123-4567 for ten digits, a leading 1 of eleven dropped; anything else as stored. */
export const formatFaxDisplay = formatFaxNumber;

/** What a fax field lets through: digits and the punctuation people write numbers with. */
export const filterFaxInput = (text: string) => text.replace(/[^\d()\-\s+]/g, '');

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export const isEmptyContact = (c: Contact) => text(c.name).trim() === '' && text(c.fax).trim() === '';

export const initialOf = (name: string) => name.charAt(0).toUpperCase();

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** A contact's group names as stored; anything but a list counts as none. */
export const groupsOf = (c: Contact): string[] =>
  Array.isArray(c.groups) ? c.groups.filter((g): g is string => typeof g === 'string') : [];

/** Search of the Contacts and Companies views: name or company in any case, or the fax as stored. */
export function matchesSearch(c: Contact, search: string): boolean {
  if (search === '') return true;
  const q = search.toLowerCase();
  return (
    text(c.name).toLowerCase().includes(q) || text(c.company).toLowerCase().includes(q) || text(c.fax).includes(q)
  );
}

const byLocale = (a: string, b: string) => a.localeCompare(b);

/** Every group named by any contact, with its member count, sorted by name. */
export function groupSummaries(contacts: readonly Contact[]): GroupSummary[] {
  const counts = new Map<string, number>();
  for (const c of contacts) {
    for (const g of groupsOf(c)) {
      const name = g.trim();
      if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
    }
  }
  return [...counts.keys()].sort(byLocale).map((name) => ({ name, memberCount: counts.get(name)! }));
}

/** Compared trimmed, as the group list names them, so a group's members always match its count. */
export function groupMembers(contacts: readonly Contact[], group: string): Contact[] {
  return contacts.filter((c) => groupsOf(c).some((g) => g.trim() === group));
}

/** Contacts by company, companies in name order, and those without one last. */
export function companyBuckets(contacts: readonly Contact[]): CompanyBucket[] {
  const named = new Map<string, Contact[]>();
  const none: Contact[] = [];
  for (const c of contacts) {
    const company = text(c.company).trim();
    if (!company) none.push(c);
    else named.set(company, [...(named.get(company) ?? []), c]);
  }
  const buckets: CompanyBucket[] = [...named.keys()]
    .sort(byLocale)
    .map((company) => ({ company, contacts: named.get(company)! }));
  if (none.length > 0) buckets.push({ company: null, contacts: none });
  return buckets;
}

export function csvPreviewOf(r: CsvPreviewResult | null | undefined): CsvImportPreview {
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return {
    validCount: num(r?.valid_count),
    skippedCount: num(r?.skipped_count),
    skippedRows: Array.isArray(r?.skipped_rows) ? r.skipped_rows : [],
    totalRows: num(r?.total_rows),
    columnsFound: Array.isArray(r?.columns_found) ? r.columns_found : [],
    validContacts: Array.isArray(r?.valid_contacts) ? r.valid_contacts : [],
  };
}

/** What the send panel takes over when a contact is picked as the recipient. */
export function chosenContactOf(c: Contact): ChosenContact {
  return {
    fax: text(c.fax),
    custom_cover_sheet: c.custom_cover_sheet,
    custom_cover_sheet_attn: c.custom_cover_sheet_attn,
    custom_cover_sheet_note: c.custom_cover_sheet_note,
  };
}

/** A group member as a batch send addresses it. */
export function batchRecipientOf(c: Contact): BatchRecipient {
  return { id: c.id, name: text(c.name), ...chosenContactOf(c) };
}
