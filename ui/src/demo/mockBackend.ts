// Answers of the demo backend: loaded only once demo mode starts, never in a normal run.
// Each answer is a fresh object so that callers may keep or change it.
import { publishDemoEvent } from '../native/backend';
import { buildMockFaxPdf } from './mockFaxPdf';

const DEMO_NUMBERS = ['5552010100', '5552010101'];

/** Standard base64 of a text, as the core sends fax documents. */
function base64Of(text: string): string {
  let binary = '';
  for (const b of new TextEncoder().encode(text)) binary += String.fromCharCode(b);
  return btoa(binary);
}

function expiresIn(ms: number): string {
  return new Date(Date.now() + ms).toISOString();
}

const HOUR_MS = 3_600_000;

/** A fax date the way the core writes it: local time, 2025-03-07 02:05 PM. */
function faxDate(hoursAgo: number): string {
  const d = new Date(Date.now() - hoursAgo * HOUR_MS);
  const pad = (n: number) => String(n).padStart(2, '0');
  const hour = d.getHours() % 12 || 12;
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(hour)}:${pad(d.getMinutes())} ${d.getHours() < 12 ? 'AM' : 'PM'}`;
}

const DEMO_CONTACTS: Record<string, { contactName: string; contactCompany: string; contactId: string }> = {
  '5555550201': { contactName: 'Dr. Maria Chen', contactCompany: 'Chen Family Medicine', contactId: 'd2' },
  '5555550301': { contactName: 'Medline Supply Desk', contactCompany: 'Harbor Medical Supply', contactId: 'd3' },
  '5555550401': { contactName: 'Prior Authorization Desk', contactCompany: 'Summit Health Plan', contactId: 'd4' },
  '5555550501': { contactName: 'Valley General Hospital', contactCompany: 'Valley General Hospital Pharmacy', contactId: 'd5' },
  '5555550601': { contactName: 'Dr. James Okafor', contactCompany: 'Okafor Dermatology', contactId: 'd6' },
};

function demoFaxes() {
  const row = (id: string, direction: string, number: string, ownNumber: string, hoursAgo: number, pages: number, status: string, source?: string) => ({
    id,
    direction,
    number,
    ownNumber,
    date: faxDate(hoursAgo),
    pages,
    status,
    ...(source ? { source } : {}),
    pdfUrl: '',
  });
  return [
    row('demo-001', 'inbound', '(555) 555-0401', '(555) 555-0100', 1, 3, 'Downloaded'),
    row('demo-002', 'outbound', '(555) 555-0201', '(555) 555-0100', 3, 2, 'Delivered', 'crx'),
    row('demo-003', 'inbound', '(555) 555-0501', '(555) 555-0101', 5, 1, 'Downloaded'),
    row('demo-004', 'outbound', '(555) 555-0301', '(555) 555-0100', 8, 1, 'Delivered'),
    row('demo-005', 'inbound', '(555) 555-0601', '(555) 555-0100', 24, 4, 'Downloaded'),
  ];
}

type DemoContact = Record<string, unknown> & { id: string; name: string; fax: string; groups: string[] };

const DEMO_GROUPS: Record<string, string[]> = {
  d2: ['Referring Providers', 'Family Medicine'],
  d4: ['Insurance'],
  d5: ['Local Pharmacies'],
  d6: ['Referring Providers'],
};

// The demo's address book: a working copy that the contact methods change for the page's lifetime.
let workingContacts: DemoContact[] | null = null;
let nextContactId = 1;
function contacts(): DemoContact[] {
  workingContacts ??= Object.entries(DEMO_CONTACTS).map(([fax, c]) => ({
    id: c.contactId,
    name: c.contactName,
    fax,
    company: c.contactCompany,
    groups: [...(DEMO_GROUPS[c.contactId] ?? [])],
  }));
  return workingContacts;
}
const copyContact = (c: DemoContact): DemoContact => ({ ...c, groups: [...c.groups] });
const textOf = (v: unknown) => (typeof v === 'string' ? v : '');
const CONTACT_FIELDS = ['name', 'fax', 'company', 'notes', 'custom_cover_sheet', 'custom_cover_sheet_attn', 'custom_cover_sheet_note', 'groups'];
function changeGroups(change: (groups: string[]) => string[]): number {
  let affected = 0;
  for (const c of contacts()) {
    const next = change(c.groups);
    if (next.join('\u0000') !== c.groups.join('\u0000')) affected++;
    c.groups = next;
  }
  return affected;
}

function demoOutboxJobs() {
  return [
    {
      key: 'crx:9901:demo1',
      type: 'crx',
      dest: '15555550301',
      caller: '15555550100',
      file: 'C:\\Faxes\\order_confirmation_9901.pdf',
      status: 'accepted',
      attempts: 1,
      created_at: new Date(Date.now() - 2 * HOUR_MS).toISOString(),
      accepted_at: new Date(Date.now() - 2 * HOUR_MS).toISOString(),
      last_error: null,
    },
    {
      key: 'manual:demo2',
      type: 'manual',
      dest: '15555550801',
      caller: '15555550100',
      file: 'C:\\Faxes\\patient_referral.pdf',
      status: 'failed_delivery',
      attempts: 3,
      created_at: new Date(Date.now() - 6 * HOUR_MS).toISOString(),
      accepted_at: new Date(Date.now() - 6 * HOUR_MS).toISOString(),
      last_error: 'Remote fax machine did not answer',
      next_eligible: null,
    },
  ];
}

const answers: Record<string, (params: Record<string, unknown>) => unknown> = {
  get_settings: () => ({
    fax_user: '201@demo.quorvel.test',
    validation_status: true,
    authentication_token_set: true,
    polling_frequency: 5,
    download_method: 'PDF',
    file_name_format: 'cid_date',
    save_path: '/home/demo/Faxes',
    print_faxes: false,
    printer_name: '',
    notifications_enabled: true,
    close_to_tray: false,
    archive_duration: 365,
    theme: 'light',
    logging_level: 'Info',
    integration_enabled: false,
    integration_software: '',
    libertyrx_enabled: false,
    libertyrx_port: 18761,
    liberty_npi: '',
    liberty_api_key_configured: false,
    libertyrx_allowed_ips: '',
    winrx_path: '',
  }),
  save_settings: () => null,
  get_app_state: () => ({
    ready: true,
    fax_user: '201@demo.quorvel.test',
    vintrel_mode: 'sender_receiver',
    validation_status: true,
    has_bearer_token: true,
    bearer_token_expires: expiresIn(6 * 3600 * 1000),
    selected_fax_numbers: [...DEMO_NUMBERS],
    all_fax_numbers: [...DEMO_NUMBERS],
    save_path: '/home/demo/Faxes',
  }),
  initialize_session: () => ({ ok: true, error: null }),
  retrieve_token: () => ({ ok: true, error: null }),
  list_assignments: () => ({
    results: Object.fromEntries(DEMO_NUMBERS.map((n) => [n, { status: 'allowed', owner: 'DEMO-PC' }])),
    version: 1,
    device_id: 'DEMO-PC',
  }),
  request_assignments: (p) => ({
    response: {
      results: Object.fromEntries(
        ((p.numbers as string[]) ?? []).map((n) => [n, { status: 'allowed', owner: 'DEMO-PC' }]),
      ),
      version: 2,
      device_id: 'DEMO-PC',
    },
    allowed: p.numbers ?? [],
  }),
  unregister_assignments: () => ({ results: {}, version: 2, device_id: 'DEMO-PC' }),
  get_fax_history: (p) => {
    // Every demo fax is on the first page; older pages are empty so the list stops offering more.
    const page = typeof p.page === 'number' ? p.page : 1;
    const faxes = page === 1 ? demoFaxes() : [];
    return { faxes, total: faxes.length, page };
  },
  get_fax_thumbnail: () => ({ thumbnail: null }),
  enrich_fax_contacts: (p) => {
    const enrichments: Record<string, unknown> = {};
    for (const phone of Array.isArray(p.phones) ? p.phones : []) {
      if (typeof phone !== 'string') continue;
      let key = phone.replace(/\D/g, '');
      if (key.length === 11 && key.startsWith('1')) key = key.slice(1);
      key = key.slice(0, 10);
      const contact = DEMO_CONTACTS[key];
      enrichments[key] = contact ? { ...contact, source: 'address_book' } : { source: 'none' };
    }
    return { enrichments };
  },
  get_fax_pdf: (p) => {
    const id = typeof p.fax_id === 'string' ? p.fax_id : '';
    const row = demoFaxes().find((f) => f.id === id);
    return { data: base64Of(buildMockFaxPdf(row?.pages || 1, 'Unknown', id)) };
  },
  open_file: (p) => {
    console.log('[mock] open_file:', p.path);
    return { opened: true };
  },
  get_contacts: () => ({ contacts: contacts().map(copyContact) }),
  add_contact: (p) => {
    contacts().push({
      id: `demo-contact-${nextContactId++}`,
      name: textOf(p.name),
      fax: textOf(p.fax),
      company: textOf(p.company),
      notes: textOf(p.notes),
      custom_cover_sheet: p.custom_cover_sheet === true,
      custom_cover_sheet_attn: textOf(p.custom_cover_sheet_attn),
      custom_cover_sheet_note: textOf(p.custom_cover_sheet_note),
      groups: Array.isArray(p.groups) ? p.groups.filter((g): g is string => typeof g === 'string') : [],
    });
    return { ok: true };
  },
  update_contact: (p) => {
    const c = contacts().find((x) => x.id === p.id);
    if (!c) return { ok: false, error: 'Not found' };
    for (const key of CONTACT_FIELDS) if (key in p) (c as Record<string, unknown>)[key] = p[key];
    if (!Array.isArray(c.groups)) c.groups = [];
    return { ok: true };
  },
  delete_contact: (p) => {
    const list = contacts();
    const at = list.findIndex((x) => x.id === p.id);
    if (at < 0) return { ok: false };
    list.splice(at, 1);
    return { ok: true };
  },
  cleanup_empty_contacts: () => {
    const list = contacts();
    const kept = list.filter((c) => c.name.trim() !== '' || c.fax.trim() !== '');
    const removed = list.length - kept.length;
    workingContacts = kept;
    return { ok: true, removed };
  },
  rename_group: (p) => {
    const from = textOf(p.old_name ?? p.oldName);
    const to = textOf(p.new_name ?? p.newName);
    return { ok: true, affected: changeGroups((g) => [...new Set(g.map((x) => (x === from ? to : x)))]) };
  },
  delete_group: (p) => ({ ok: true, affected: changeGroups((g) => g.filter((x) => x !== p.name)) }),
  export_contacts: () => ({ ok: true, count: 5 }),
  import_contacts: () => ({ ok: true, count: 8 }),
  preview_csv_import: () => ({
    ok: true,
    valid_count: 3,
    skipped_count: 1,
    skipped_rows: [{ row: 5, reason: 'Missing name and fax number' }],
    total_rows: 4,
    columns_found: ['Name', 'Fax Number', 'Company', 'Groups'],
    valid_contacts: [
      { name: 'Dr. Priya Natarajan', phone: '5551234567', company: 'Natarajan Pediatrics', groups: ['Clients'] },
      { name: 'Acme Corp', phone: '5552345678', company: 'Acme Corp', groups: ['Vendors', 'Priority'] },
      { name: 'Dr. Samuel Ortiz', phone: '5553456789', company: '', groups: [] },
    ],
  }),
  confirm_csv_import: (p) => ({ ok: true, count: Array.isArray(p.contacts) ? p.contacts.length : 3 }),
  generate_csv_template: () => ({ ok: true }),
  get_outbox_jobs: () => ({ jobs: demoOutboxJobs() }),
  correct_and_retry_job: (p) => {
    const key = textOf(p.key);
    const number = textOf(p.new_number);
    if (!key) return { ok: false, error: 'key required' };
    if (!/^\d{10}$/.test(number)) return { ok: false, error: 'new_number must be exactly 10 digits' };
    console.log(`[mock] correct_and_retry_job: ${key} → ${number}`);
    return { ok: true };
  },
  open_containing_folder: (p) => {
    console.log('[mock] open_containing_folder:', p.path);
    return { opened: true };
  },
  read_file: () => ({ data: '', error: 'read_file not available in dev mode' }),
  batch_prepare_attachments: (p) => ({
    ok: true,
    normalized_files: Array.isArray(p.files) ? [...p.files] : [],
    temp_paths: [],
  }),
  batch_cleanup_temp: (p) => ({ ok: true, cleaned: Array.isArray(p.temp_paths) ? p.temp_paths.length : 0 }),
  send_fax: (p) => {
    const recipient = typeof p.recipient === 'string' ? p.recipient : '';
    setTimeout(() => publishDemoEvent('send_complete', { recipient, ok: true }), 600 + Math.random() * 400);
    return { ok: true };
  },
  get_version: () => ({ version: '3.5.3' }),
  // Saving stores nothing: the demo always shows the same cover sheet.
  get_cover_config: () => ({
    sender_info: {
      company: 'Acme Corporation',
      address: '123 Main St, Suite 100',
      phone: '(555) 123-4567',
      email: 'office@acme-pharmacy.example',
    },
    footer: { mode: 'default', custom_text: '' },
    editor_mode: 'simple',
    expert_json: null,
  }),
  save_cover_config: () => ({ ok: true }),
  get_receiver_status: () => ({ running: true }),
  list_printers: () => ({ printers: [{ name: 'Front Desk Printer', is_default: true }], default: 'Front Desk Printer' }),
  get_startup_enabled: () => ({ enabled: false }),
  set_startup_enabled: (p) => ({ enabled: Boolean(p.enabled) }),
  read_log_tail: (p) =>
    'after_line' in p
      ? { lines: [], total_lines: 3, log_path: '/home/demo/.local/share/quorvel/logs/fax-sidecar.log' }
      : {
          lines: [
            '2026-01-05 09:00:00 INFO fax sidecar started (demo)',
            '2026-01-05 09:00:01 INFO receiver idle',
            '2026-01-05 09:05:00 INFO poll complete: 0 new faxes',
          ],
          total_lines: 3,
          log_path: '/home/demo/.local/share/quorvel/logs/fax-sidecar.log',
        },
};

/** The demo's answer to a command or sidecar method; names it does not know get {ok: true}. */
export function getMockResponse(method: string, params: Record<string, unknown> = {}): unknown {
  const answer = answers[method];
  return answer ? answer(params) : { ok: true };
}
