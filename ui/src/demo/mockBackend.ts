// The demo backend: loaded only once demo mode starts, never in a normal run. It answers every
// command and sidecar method from the demo data set, keeps the little state a visitor can change
// (contacts, the injected live fax, the token expiry, the preferred scanner) until the page is
// reloaded, and imitates the sidecar's later events on the in-page event bus.
// Each answer is a fresh object so that callers may keep or change it.
import { publishDemoEvent } from '../native/backend';
import { demoData, type DemoContact, type DemoFax } from './demoData';
import { buildMockFaxPdf } from './mockFaxPdf';
import { APP_VERSION } from '../version';

type Params = Record<string, unknown>;
type Row = DemoFax;
type Contact = DemoContact & Record<string, unknown>;

const HOUR_MS = 3_600_000;
const SCAN_DONE_MS = 2_000;
const POLL_STARTED_MS = 50;
const POLL_DONE_MS = 2_000;
const SEND_DONE_MIN_MS = 600;
const SEND_DONE_SPREAD_MS = 400;

const ACCOUNT = '201@pharmacy.example.com';
const ACCOUNT_DOMAIN = ACCOUNT.split('@')[1];
const HOME = 'C:\\Users\\DemoUser';
// Where this system keeps the sidecar's log and a workstation's faxes, as a Linux desktop shows them.
const DATA_HOME = '/home/demo/.local/share/com.brightwell.quorvel';
const LOG_PATH = `${DATA_HOME}/logs/fax-sidecar.log`;
const SAVE_PATH = '/home/demo/Faxes';

// ---- state for the page's lifetime ----

let injected: Row[] = [];
let working: Contact[] | null = null;
let bearerExpiry = '2026-03-08T19:20:18';
let preferredScanner = '';
let demoSends = 0;

/** Puts a history row in front of the demo faxes; the same row twice shows twice. */
export function injectDemoFax(fax: Row): void {
  injected = [{ ...fax }, ...injected];
}

/** Forgets every injected fax; contacts and the rest stay as the visitor left them. */
export function clearDemoInjections(): void {
  injected = [];
}

function contacts(): Contact[] {
  working ??= demoData.contacts.map((c) => ({ ...c, groups: [...c.groups] }));
  return working;
}

// ---- small readers ----

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const nowIso = () => new Date().toISOString();
const lines = () => [...demoData.lines];

function historyRows(): Row[] {
  return [...injected, ...demoData.faxes].map((f) => ({ ...f }));
}

function findRow(params: Params): { id: string; row: Row | undefined } {
  const id = text(params.fax_id);
  return { id, row: historyRows().find((f) => f.id === id) };
}

function base64Of(s: string): string {
  let binary = '';
  for (const b of new TextEncoder().encode(s)) binary += String.fromCharCode(b);
  return btoa(binary);
}

function later(ms: number, event: string, data: () => unknown): void {
  setTimeout(() => publishDemoEvent(event, data()), ms);
}

// ---- contacts and groups ----

/** Fax digits as the address book stores them: ten digits, without a leading 1. */
function phoneKey(phone: string): string {
  let digits = phone.replace(/\D/g, '');
  if (digits.length === 11 && digits.startsWith('1')) digits = digits.slice(1);
  return digits.slice(0, 10);
}

const CONTACT_TEXT_FIELDS = ['name', 'fax', 'company', 'phone1', 'email', 'notes', 'custom_cover_sheet_attn', 'custom_cover_sheet_note'];
const UPDATABLE_FIELDS = [
  'name',
  'fax',
  'company',
  'phone1',
  'email',
  'notes',
  'custom_cover_sheet',
  'custom_cover_sheet_attn',
  'custom_cover_sheet_note',
  'groups',
  'favorite',
];

function nextContactId(all: Contact[]): string {
  let n = all.length;
  while (all.some((c) => c.id === String(n))) n += 1;
  return String(n);
}

function groupName(primary: unknown, fallback: unknown): string {
  const first = text(primary).trim();
  return first || text(fallback).trim();
}

function renameGroup(params: Params) {
  const from = groupName(params.old_name, params.oldName);
  const to = groupName(params.new_name, params.newName);
  if (!from || !to || from === to) return { ok: true, affected: 0 };
  let affected = 0;
  for (const c of contacts()) {
    if (!c.groups.includes(from)) continue;
    c.groups = [...new Set(c.groups.map((g) => (g === from ? to : g)))];
    affected += 1;
  }
  return { ok: true, affected };
}

function deleteGroup(params: Params) {
  const name = text(params.name).trim();
  if (!name) return { ok: true, affected: 0 };
  let affected = 0;
  for (const c of contacts()) {
    if (!c.groups.includes(name)) continue;
    c.groups = c.groups.filter((g) => g !== name);
    affected += 1;
  }
  return { ok: true, affected };
}

function groups() {
  const counts = new Map<string, number>();
  for (const c of contacts()) {
    for (const g of list(c.groups)) {
      const name = text(g).trim();
      if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
    }
  }
  return {
    groups: [...counts]
      .sort(([a], [b]) => a.localeCompare(b))
      .map(([name, memberCount]) => ({ name, memberCount })),
  };
}

// ---- files and folders ----

type Entry = [name: string, type: 'directory' | 'file', size: number, modified: number];
const FOLDERS: Record<string, Entry[]> = {
  '': [
    ['Desktop', 'directory', 0, 1709900000],
    ['Documents', 'directory', 0, 1709800000],
    ['Downloads', 'directory', 0, 1709700000],
    ['Pictures', 'directory', 0, 1709600000],
  ],
  '\\Desktop': [
    ['Faxes', 'directory', 0, 1709900000],
    ['signed_contract.jpg', 'file', 245760, 1709850000],
    ['invoice_scan.jpg', 'file', 198400, 1709850000],
    ['approval_form.pdf', 'file', 524288, 1709800000],
  ],
  '\\Desktop\\Faxes': [
    ['signed_agreement.tiff', 'file', 1048576, 1709890000],
    ['report_page1.png', 'file', 389120, 1709880000],
    ['cover_letter.pdf', 'file', 156672, 1709870000],
  ],
  '\\Documents': [
    ['Projects', 'directory', 0, 1709800000],
    ['client_onboarding.pdf', 'file', 409600, 1709750000],
  ],
  '\\Documents\\Projects': [
    ['proposal_template.pdf', 'file', 307200, 1709700000],
    ['nda_standard.pdf', 'file', 262144, 1709650000],
  ],
  '\\Downloads': [
    ['scan_20260308.pdf', 'file', 819200, 1709900000],
    ['fax_confirmation.png', 'file', 143360, 1709860000],
  ],
  '\\Pictures': [['office_badge_photo.jpg', 'file', 2097152, 1709800000]],
};
const TREE = new Map(Object.entries(FOLDERS).map(([rel, entries]) => [HOME + rel, entries]));

function listDirectory(params: Params) {
  let path = (params.path === undefined || params.path === null ? HOME : text(params.path)).replace(/\//g, '\\');
  if (path.endsWith('\\')) path = path.slice(0, -1);
  const entries = TREE.get(path);
  if (!entries) return { path, parent: null, entries: [], error: `Path not found: ${path}` };
  const cut = path.lastIndexOf('\\');
  return {
    path,
    parent: cut < 0 ? null : path.slice(0, cut),
    entries: entries.map(([name, type, size, modified]) => ({ name, path: `${path}\\${name}`, type, size, modified })),
    error: null,
  };
}

// ---- the sample log ----

const LOG_LINES: readonly string[] = [
  '2026-04-16 08:00:01 [INFO] Quorvel v3.5.3 starting up',
  '2026-03-13 08:00:02 [INFO] Configuration loaded from /var/lib/quorvel/config/config.json',
  '2026-03-13 08:00:02 [INFO] Connecting to SkySwitch API...',
  '2026-03-13 08:00:03 [INFO] Bearer token retrieved successfully (expires 2026-03-13T09:00:03)',
  '2026-03-13 08:00:03 [INFO] Fax receiver started — polling every 5 minutes',
  '2026-03-13 08:00:03 [INFO] Registered for numbers: (555) 555-0100, (555) 555-0101',
  '2026-03-13 08:05:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:05:05 [INFO] 0 new faxes found',
  '2026-03-13 08:10:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:10:05 [INFO] 1 new fax found — downloading',
  '2026-03-13 08:10:06 [INFO] Downloaded fax from +15555550401 (2 pages) -> /home/demo/Faxes/5555550401_20260313.pdf',
  "2026-03-13 08:10:06 [WARNING] Print job queued but printer 'HP LaserJet' is offline",
  '2026-03-13 08:15:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:15:05 [INFO] 0 new faxes found',
  '2026-03-13 08:20:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:20:05 [ERROR] SkySwitch API returned 503 — retrying in 30s',
  '2026-03-13 08:20:36 [INFO] Retry successful — 0 new faxes',
  '2026-03-13 08:25:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:25:05 [INFO] 0 new faxes found',
  '2026-03-13 08:30:04 [INFO] Polling for new faxes...',
  '2026-03-13 08:30:05 [INFO] 2 new faxes found — downloading',
  '2026-03-13 08:30:06 [INFO] Downloaded fax from +15555550501 (1 page) -> /home/demo/Faxes/5555550501_20260313.pdf',
  '2026-03-13 08:30:07 [INFO] Downloaded fax from +15555550601 (5 pages) -> /home/demo/Faxes/5555550601_20260313.pdf',
  '2026-03-13 08:30:07 [WARNING] Fax from +15555550601 exceeds 4 pages — large file (2.1 MB)',
];

function readLogTail(params: Params) {
  const total = LOG_LINES.length;
  let shown: string[];
  if (params.after_line !== undefined && params.after_line !== null) {
    shown = LOG_LINES.slice(Math.max(0, Number(params.after_line) || 0));
  } else {
    const count = Number(params.lines) || 100;
    shown = LOG_LINES.slice(Math.max(0, total - count));
  }
  return { lines: shown, total_lines: total, log_path: LOG_PATH };
}

// ---- scanners ----

const LISTED_SCANNERS = [
  { name: 'twain:PaperStream IP fi-6130Zdj', label: 'PaperStream IP fi-6130Zdj (TWAIN)', recommended: true },
  { name: 'twain:FUJITSU fi-6130Zdj', label: 'FUJITSU fi-6130Zdj (TWAIN)', recommended: true },
  { name: 'wia:fi-6130Zdj', label: 'fi-6130Zdj (WIA)', recommended: false },
  { name: 'wia:HP LaserJet MFP M227', label: 'HP LaserJet MFP M227 (WIA)', recommended: false },
];

function scannerCapabilities(params: Params) {
  const common = {
    modes: [
      { value: 4, label: 'Black & White' },
      { value: 2, label: 'Grayscale' },
      { value: 1, label: 'Color' },
    ],
    dpi_options: [150, 200, 300, 600],
  };
  if (text(params.scanner_name) === 'mock_scanner_2') {
    return {
      has_adf: true,
      has_flatbed: true,
      has_duplex: true,
      ...common,
      source_options: [
        { value: 1, label: 'Document Feeder', source: 'adf' },
        { value: 5, label: 'Document Feeder (Duplex)', source: 'duplex' },
        { value: 2, label: 'Flatbed Glass', source: 'flatbed' },
      ],
      valid_select_values: [1, 2, 5],
    };
  }
  return {
    has_adf: false,
    has_flatbed: true,
    has_duplex: false,
    ...common,
    source_options: [{ value: 2, label: 'Flatbed Glass', source: 'flatbed' }],
    valid_select_values: [2],
  };
}

// ---- the answer table ----

const answers: Record<string, (params: Params) => unknown> = {
  // identity, account and settings
  ping: () => ({ pong: true }),
  get_version: () => ({ version: APP_VERSION }),
  get_app_info: () => ({ version: `${APP_VERSION}-dev`, platform: 'browser-dev' }),
  get_app_state: () => ({
    ready: true,
    fax_user: ACCOUNT,
    vintrel_mode: 'full',
    validation_status: true,
    has_bearer_token: true,
    bearer_token_expires: bearerExpiry,
    selected_fax_numbers: lines(),
    all_fax_numbers: lines(),
    save_path: SAVE_PATH,
  }),
  retrieve_token: () => {
    bearerExpiry = new Date(Date.now() + HOUR_MS).toISOString();
    return { ok: true };
  },
  get_settings: () => ({
    fax_user: ACCOUNT,
    validation_status: true,
    authentication_token_set: true,
    polling_frequency: 5,
    archive_duration: 365,
    download_method: 'PDF',
    file_name_format: 'cid',
    save_path: SAVE_PATH,
    print_faxes: false,
    printer_name: '',
    notifications_enabled: true,
    close_to_tray: false,
    theme: 'dark',
    logging_level: 'Debug',
    integration_enabled: false,
    integration_software: '',
    libertyrx_enabled: false,
    libertyrx_port: 18761,
    libertyrx_allowed_ips: '',
    winrx_path: '',
    // Not in the sample account's list, but the Integrations tab edits them as controlled fields.
    liberty_npi: '',
    liberty_api_key_configured: false,
  }),
  initialize_session: () => ({ ok: true }),
  list_assignments: () => ({
    version: 1,
    device_id: 'DEMO-DEVICE',
    results: Object.fromEntries(lines().map((n) => [n, { owner: 'DEMO-DEVICE', status: 'registered' }])),
  }),
  // Claims and releases change nothing: the list keeps showing both lines as this device's.
  request_assignments: (p) => ({
    results: Object.fromEntries(list(p.numbers).map((n) => [text(n), { status: 'allowed', owner: 'THIS-DEVICE' }])),
    version: 2,
    device_id: 'THIS-DEVICE',
  }),
  unregister_assignments: (p) => ({
    results: Object.fromEntries(list(p.numbers).map((n) => [text(n), { status: 'unregistered' }])),
    version: 3,
    device_id: 'THIS-DEVICE',
  }),
  debug_telco_query: () => ({
    state: {
      fax_user: ACCOUNT,
      domain: ACCOUNT_DOMAIN,
      bearer_available: true,
      selected_fax_numbers: lines(),
      all_fax_numbers: lines(),
      selected_digits_10: ['5555550100', '5555550101'],
    },
    queries: [
      {
        label: 'full_fax_user',
        mailbox_id: ACCOUNT,
        direction: 'inbound',
        status_code: 200,
        error: null,
        fax_count: 15,
        total: 31,
        destination_numbers: ['15555550100', '15555550101'],
      },
    ],
    summary_saved_to: 'C:\\Testing Data\\telco_query_summary.json (mock)',
  }),

  // fax history and documents
  get_fax_history: (p) => {
    const rows = historyRows();
    const page = typeof p.page === 'number' && p.page > 1 ? p.page : 1;
    // Every demo fax is on the first page; an older page is empty so the list stops asking.
    if (page > 1) return { faxes: [], total: rows.length, page, has_more: false };
    return { faxes: rows, total: rows.length, page: 1 };
  },
  get_fax_thumbnail: (p) => ({
    thumbnail: demoData.thumbnails[demoData.thumbnailByFax[text(p.fax_id)] ?? 0],
  }),
  get_fax_pdf: (p) => {
    const { id, row } = findRow(p);
    return { data: base64Of(buildMockFaxPdf(row?.pages || 1, row?.contactName || 'Unknown', id)) };
  },
  get_fax_pages: (p) => {
    const n = findRow(p).row?.pages || 1;
    const thumbs = demoData.thumbnails;
    return { pages: Array.from({ length: n }, (_, i) => thumbs[i % thumbs.length]), total: n };
  },
  enrich_fax_contacts: (p) => {
    const enrichments: Record<string, unknown> = {};
    for (const phone of list(p.phones)) {
      const key = phoneKey(text(phone));
      const c = contacts().find((x) => x.fax === key);
      enrichments[key] = c
        ? { contactName: c.name, contactCompany: c.company, contactId: c.id, source: 'address_book' }
        : { source: 'none' };
    }
    return { enrichments };
  },

  // contacts and groups
  get_contacts: () => ({
    contacts: contacts().map((c) => ({ ...c, groups: [...list(c.groups)] })),
  }),
  add_contact: (p) => {
    const all = contacts();
    const fields = Object.fromEntries(CONTACT_TEXT_FIELDS.map((k) => [k, text(p[k])]));
    all.push({
      id: nextContactId(all),
      name: fields.name,
      fax: fields.fax,
      company: fields.company,
      phone1: fields.phone1,
      email: fields.email,
      notes: fields.notes,
      custom_cover_sheet: Boolean(p.custom_cover_sheet),
      custom_cover_sheet_attn: fields.custom_cover_sheet_attn,
      custom_cover_sheet_note: fields.custom_cover_sheet_note,
      groups: list(p.groups).map(text),
    });
    return { ok: true };
  },
  update_contact: (p) => {
    const all = contacts();
    const at = all.findIndex((c) => c.id === text(p.id));
    if (at < 0) return { ok: false, error: 'Not found' };
    const next: Contact = { ...all[at] };
    for (const k of UPDATABLE_FIELDS) if (p[k] !== undefined) next[k] = k === 'groups' ? list(p[k]).map(text) : p[k];
    all[at] = next;
    return { ok: true };
  },
  delete_contact: (p) => {
    const all = contacts();
    const at = all.findIndex((c) => c.id === text(p.id));
    if (at < 0) return { ok: false };
    all.splice(at, 1);
    return { ok: true };
  },
  cleanup_empty_contacts: () => {
    const all = contacts();
    const keep = all.filter((c) => text(c.name).trim() !== '' || text(c.fax).trim() !== '');
    const removed = all.length - keep.length;
    working = keep;
    return { ok: true, removed };
  },
  get_groups: groups,
  rename_group: renameGroup,
  delete_group: deleteGroup,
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
      { name: 'Jordan Ellis', phone: '5551234567', company: 'Ellis Wellness Clinic', groups: ['Clients'] },
      { name: 'Acme Corp', phone: '5552345678', company: 'Acme Corp', groups: ['Vendors', 'Priority'] },
      { name: 'Priya Raman', phone: '5553456789', company: '', groups: [] },
    ],
  }),
  confirm_csv_import: (p) => ({ ok: true, count: Array.isArray(p.contacts) ? p.contacts.length : 3 }),
  generate_csv_template: () => ({ ok: true }),

  // cover sheets; saving stores nothing, so the demo always shows the same sheet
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
  get_footer_categories: () => ({ categories: [], samples: {} }),

  // scanning, files and folders
  list_scanners: () => ({ scanners: LISTED_SCANNERS.map((s) => ({ ...s })), preferred: preferredScanner }),
  get_scanner_capabilities: scannerCapabilities,
  scan: () => {
    later(SCAN_DONE_MS, 'scan_complete', () => ({ files: [`${DATA_HOME}/sidecar/tmp/mock_scan_001.pdf`], page_count: 1 }));
    return { ok: true, scanning: true };
  },
  save_scanner_preference: (p) => {
    preferredScanner = text(p.scanner_name);
    return { ok: true };
  },
  get_common_paths: () => ({
    home: HOME,
    desktop: `${HOME}\\Desktop`,
    documents: `${HOME}\\Documents`,
    downloads: `${HOME}\\Downloads`,
  }),
  list_drives: () => ({
    drives: [
      { letter: 'C', label: 'Windows (C:)', path: 'C:\\' },
      { letter: 'D', label: 'Data (D:)', path: 'D:\\' },
    ],
  }),
  list_directory: listDirectory,
  preview_file: () => ({ pages: [], total: 0, error: 'Preview not available in dev mode' }),
  read_file: () => ({ data: '', error: 'read_file not available in dev mode' }),
  open_file: (p) => {
    console.log('[mock] open_file:', p.path);
    return { opened: true };
  },
  open_containing_folder: (p) => {
    console.log('[mock] open_containing_folder:', p.path);
    return { opened: true };
  },
  batch_prepare_attachments: (p) => ({ ok: true, normalized_files: [...list(p.files)], temp_paths: [] }),
  batch_cleanup_temp: (p) => ({ ok: true, cleaned: list(p.temp_paths).length }),

  // sending and the outbox
  send_fax: (p) => {
    const recipient = text(p.recipient);
    // The delivery report names the send by its outbox key, as the sidecar's does, so the panel
    // that has already shown this send's success does not show it a second time.
    const outbox_key = `demo-send-${++demoSends}`;
    later(SEND_DONE_MIN_MS + Math.random() * SEND_DONE_SPREAD_MS, 'send_complete', () => ({
      recipient,
      ok: true,
      key: outbox_key,
    }));
    return { ok: true, outbox_key };
  },
  get_outbox_jobs: () => ({ jobs: demoData.outboxJobs.map((j) => ({ ...j })) }),
  correct_and_retry_job: (p) => {
    const key = text(p.key);
    const number = text(p.new_number);
    if (!key) return { ok: false, error: 'key required' };
    if (!/^\d{10}$/.test(number)) return { ok: false, error: 'new_number must be exactly 10 digits' };
    console.log(`[mock] correct_and_retry_job: ${key} → ${number}`);
    return { ok: true };
  },

  // the fax receiver
  start_receiver: () => ({ ok: true, running: true }),
  stop_receiver: () => ({ ok: true }),
  get_receiver_status: () => ({ running: true, last_poll_at: nowIso() }),
  poll_now: () => {
    later(POLL_STARTED_MS, 'receiver_poll_started', () => ({}));
    later(POLL_DONE_MS, 'receiver_pass_complete', () => ({ processed: 0, timestamp: nowIso() }));
    return { ok: true };
  },
  reset_poll_timer: () => ({ ok: true }),

  // printers, start with Windows and the log
  list_printers: () => ({
    printers: [
      { name: 'HP LaserJet Pro MFP M227fdn', is_default: true },
      { name: 'Microsoft Print to PDF', is_default: false },
      { name: 'Fax', is_default: false },
    ],
    default: 'HP LaserJet Pro MFP M227fdn',
  }),
  get_startup_enabled: () => ({ enabled: false, path: null }),
  set_startup_enabled: (p) => ({ ok: true, enabled: Boolean(p.enabled) }),
  read_log_tail: readLogTail,

  // pharmacy-system integrations
  detect_liberty_server: () => ({ found: true, servers: [{ hostname: 'LIBERTY-SRV01', ip: '192.168.1.100' }] }),
  liberty_start_listener: () => ({ ok: true, port: 18761 }),
  liberty_stop_listener: () => ({ ok: true }),
  liberty_get_status: () => ({ running: false, jobs: [] }),
  liberty_fetch_vendor_auth: () => ({ ok: true }),
  liberty_get_queue_stats: () => ({
    total: 0,
    queued: 0,
    retry: 0,
    final_error: 0,
    queue_dir: 'C:\\ProgramData\\Quorvel\\libertyrx_queue',
  }),
  liberty_process_queue: () => ({ ok: true }),
  liberty_clear_401_gate: () => ({ ok: true }),
  ensure_firewall_rule: () => ({ ok: true }),
  elevate_firewall_rule: () => ({ ok: true, note: 'UAC prompt shown — rule creation cannot be verified' }),
  detect_winrx_path: () => ({ found: true, candidates: [{ path: '/mnt/winrx', confirmed: true }] }),
};

/** The demo's answer to a command or sidecar method; names it does not know get {ok: true}. */
export function getMockResponse(method: string, params: Params = {}): unknown {
  const answer = Object.hasOwn(answers, method) ? answers[method] : undefined;
  return answer ? answer(params ?? {}) : { ok: true };
}
