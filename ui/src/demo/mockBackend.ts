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
  get_contacts: () => ({
    contacts: Object.entries(DEMO_CONTACTS).map(([fax, c]) => ({
      id: c.contactId,
      name: c.contactName,
      fax,
      company: c.contactCompany,
      groups: [],
    })),
  }),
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
  detect_winrx_path: () => ({ found: true, candidates: [{ path: 'C:\\WinRx', confirmed: true }] }),
  detect_liberty_server: () => ({ found: true, servers: [{ hostname: 'liberty-server', ip: '192.168.1.20' }] }),
  ensure_firewall_rule: () => ({ ok: true, elevation_required: false }),
  elevate_firewall_rule: () => ({ ok: true, elevation_required: false }),
  liberty_get_status: () => ({ running: false, jobs: [] }),
  crx_clear_stale_records: () => ({ ok: true, cleared: 0 }),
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
