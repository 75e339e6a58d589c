// Answers of the demo backend: loaded only once demo mode starts, never in a normal run.
// Each answer is a fresh object so that callers may keep or change it.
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
  get_fax_history: (p) => ({ faxes: [], total: 0, page: p.page ?? 1, error: null }),
  // The demo history holds no rows of its own yet, so every fax is one page from an unknown sender.
  get_fax_pdf: (p) => ({ data: base64Of(buildMockFaxPdf(1, 'Unknown', typeof p.fax_id === 'string' ? p.fax_id : '')) }),
  open_file: (p) => {
    console.log('[mock] open_file:', p.path);
    return { opened: true };
  },
  get_version: () => ({ version: '3.5.3' }),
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
