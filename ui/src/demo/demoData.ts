// The demo's sample account: what the mock backend answers with and what the scripted demo refers
// to. Read-only; the mock copies what it lets the page change.
import { DEMO_THUMBNAILS } from './demoThumbnails';

const HOUR_MS = 3_600_000;

/** Taken once, so every date of the demo lies just before the page was opened. */
const PAGE_LOADED_AT = Date.now();

const DATE_TIME_FORMAT = new Intl.DateTimeFormat('en-US', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  hour12: true,
});

/** "03/07/2026, 02:05 PM" for the moment h hours before the page was loaded. */
export function demoTimeText(hoursAgo: number): string {
  return DATE_TIME_FORMAT.format(new Date(PAGE_LOADED_AT - hoursAgo * HOUR_MS));
}

export interface DemoContact {
  id: string;
  name: string;
  fax: string;
  company: string;
  phone1: string;
  email: string;
  groups: string[];
}

export interface DemoFax {
  id: string;
  direction: 'inbound' | 'outbound';
  number: string;
  ownNumber: string;
  date: string;
  pages: number;
  status: string;
  source: string;
  pdfUrl: string;
  contactName?: string;
}

export interface DemoOutboxJob {
  key: string;
  type: string;
  dest: string;
  caller: string;
  file: string;
  status: string;
  attempts: number;
  created_at: string;
  accepted_at: string;
  last_error: string | null;
  next_eligible?: string | null;
}

const contact = (
  id: string,
  name: string,
  fax: string,
  company: string,
  phone1: string,
  email: string,
  groups: string[],
): DemoContact => ({ id, name, fax, company, phone1, email, groups });

const contacts: readonly DemoContact[] = [
  contact('d1', 'Main Street Pharmacy', '5555550102', 'Main Street Pharmacy', '5555550103', 'rx@mainstreet-pharmacy.example', ['Local Pharmacies']),
  contact('d2', 'Dr. Maria Chen', '5555550201', 'Chen Family Medicine', '5555550200', 'office@chenfamilymed.example', ['Referring Providers', 'Family Medicine']),
  contact('d3', 'Harbor Medical Supply', '5555550301', 'Harbor Medical Supply Co.', '5555550300', 'orders@harbormedical.example', []),
  contact('d4', 'Summit Health Plan Prior Authorization', '5555550401', 'Summit Health Plan', '5555550400', 'priorauth@summithealth.example', ['Insurance']),
  contact('d5', 'Valley General Hospital', '5555550501', 'Valley General Hospital Pharmacy', '5555550500', 'pharmacy@valleygeneral.example', ['Local Pharmacies']),
  contact('d6', 'Dr. James Okafor', '5555550601', 'Okafor Dermatology', '5555550600', 'frontdesk@okaforderm.example', ['Referring Providers']),
  contact('d7', 'Maple Grove Assisted Living', '5555550701', 'Maple Grove Senior Living LLC', '5555550700', 'nursing@maplegrove.example', []),
  contact('d8', 'Riverside Urgent Care', '5555550801', 'Riverside Urgent Care PC', '5555550800', 'clinic@riversideurgent.example', ['Referring Providers']),
];

const fax = (
  id: string,
  direction: DemoFax['direction'],
  number: string,
  ownNumber: string,
  hoursAgo: number,
  pages: number,
  status: string,
  source = '',
): DemoFax => ({ id, direction, number, ownNumber, date: demoTimeText(hoursAgo), pages, status, source, pdfUrl: '' });

const faxes: readonly DemoFax[] = [
  fax('demo-001', 'inbound', '(555) 555-0401', '(555) 555-0100', 1, 3, 'Downloaded'),
  fax('demo-002', 'outbound', '(555) 555-0201', '(555) 555-0100', 3, 2, 'Delivered', 'crx'),
  fax('demo-003', 'inbound', '(555) 555-0501', '(555) 555-0101', 5, 1, 'Downloaded'),
  fax('demo-004', 'outbound', '(555) 555-0301', '(555) 555-0100', 8, 1, 'Delivered'),
  fax('demo-005', 'inbound', '(555) 555-0601', '(555) 555-0100', 24, 4, 'Downloaded'),
];

const outboxJobs: readonly DemoOutboxJob[] = [
  {
    key: 'crx:9901:demo1',
    type: 'crx',
    dest: '15555550301',
    caller: '15555550100',
    file: '/home/demo/Faxes/order_confirmation_9901.pdf',
    status: 'accepted',
    attempts: 1,
    created_at: demoTimeText(2),
    accepted_at: demoTimeText(2),
    last_error: null,
  },
  {
    key: 'manual:demo2',
    type: 'manual',
    dest: '15555550801',
    caller: '15555550100',
    file: '/home/demo/Faxes/patient_referral.pdf',
    status: 'failed_delivery',
    attempts: 3,
    created_at: demoTimeText(6),
    accepted_at: demoTimeText(6),
    last_error: 'Remote fax machine did not answer',
    next_eligible: null,
  },
];

export const demoData = {
  /** The account's own fax lines everywhere in demo mode. */
  lines: ['+15555550100', '+15555550101'] as readonly string[],
  contacts,
  faxes,
  /** Standard base64 JPEGs, no data-URL prefix. */
  thumbnails: DEMO_THUMBNAILS,
  /** Index into `thumbnails` for each demo fax. */
  thumbnailByFax: { 'demo-001': 0, 'demo-002': 1, 'demo-003': 2, 'demo-004': 3, 'demo-005': 0 } as Readonly<
    Record<string, number>
  >,
  outboxJobs,
} as const;

/** The name the demo shows for the physician who sends the incoming fax and receives the sent one. */
export const DEMO_PHYSICIAN_NAME = contacts.find((c) => c.fax === '5555550201')!.name;
