// A believable core for running the page in a plain browser (npm run dev, then ?fake): an account
// that connects with any token of ten digits, two fax lines and a sidecar that gets ready.
import { buildMockFaxPdf } from '../demo/mockFaxPdf';
import { FakeBridge, reject } from './fakeBridge';
import type { ContactRecord, CoverConfig, FaxSummary, OutboxJob, SettingsView } from './types';

/** Two pages of history over two own lines, then an empty page. */
function fakeHistory(): FaxSummary[][] {
  const row = (i: number, over: Partial<FaxSummary>): FaxSummary => ({
    id: `fake-${String(i).padStart(3, '0')}`,
    direction: 'inbound',
    number: '(555) 555-0401',
    ownNumber: '(555) 201-0100',
    date: `2026-01-${String(20 - i).padStart(2, '0')} 0${1 + (i % 9)}:15 PM`,
    pages: 1 + (i % 4),
    status: 'Downloaded',
    thumbnailUrl: '',
    pdfUrl: `https://fax.example.test/users/201/faxes/fake-${i}/pdf`,
    ...over,
  });
  const first = [
    row(1, {}),
    row(2, { direction: 'outbound', number: '(555) 555-0201', status: 'Delivered', source: 'crx' }),
    row(3, { number: '(555) 555-0999', ownNumber: '(555) 201-0101', status: 'Not Downloaded' }),
    row(4, { direction: 'outbound', number: '(555) 555-0301', status: 'Failed', source: 'lrx' }),
    row(5, { direction: 'outbound', number: '(555) 555-0201', status: 'Pending', ownNumber: '(555) 201-0101' }),
  ];
  const older = [row(6, { number: '5550123', pages: 0, status: 'Partially Sent', pdfUrl: '' }), row(7, {})];
  return [first, older, []];
}

const FAKE_CONTACTS: Record<string, { contactName: string; contactCompany: string; contactId: string }> = {
  '5555550201': { contactName: 'Dr. Ana Ruiz', contactCompany: 'Ruiz Family Medicine', contactId: '2' },
  '5555550401': { contactName: 'Prior Auth Desk', contactCompany: 'Summit Health Plan', contactId: '4' },
};

export function fakeSettings(overrides: Partial<SettingsView> = {}): SettingsView {
  return {
    fax_user: '',
    validation_status: false,
    authentication_token_set: false,
    polling_frequency: 5,
    download_method: 'PDF',
    file_name_format: 'cid',
    save_path: '',
    print_faxes: false,
    printer_name: '',
    notifications_enabled: true,
    close_to_tray: false,
    archive_duration: 365,
    theme: 'light',
    logging_level: 'Debug',
    integration_enabled: false,
    integration_software: '',
    libertyrx_enabled: false,
    libertyrx_port: 18761,
    liberty_npi: '',
    liberty_api_key_configured: false,
    libertyrx_allowed_ips: '',
    winrx_path: '',
    ...overrides,
  };
}

export function createFakeHost(): FakeBridge {
  let settings = fakeSettings();
  let hasToken = false;
  let expires = '';
  let selected: string[] = [];
  const numbers = ['5552010100', '5552010101', '15552010102'];
  const owners: Record<string, string | null> = { '5552010100': null, '5552010101': null, '15552010102': 'FRONT-DESK' };
  const logLines = Array.from({ length: 20 }, (_, i) => `2026-01-05 09:00:${String(i).padStart(2, '0')} INFO line ${i + 1}`);
  let ready = false;
  let outboxKey = 0;
  let scanner: { scanner_name: string; dpi: number; mode: number; select_val: number } | null = null;
  let scans = 0;
  // A one-pixel PNG, so that picked images show in the send panel's preview.
  const PIXEL_PNG =
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
  let cover: CoverConfig = {
    sender_info: { company: '', address: '', phone: '', email: '' },
    footer: { mode: 'default', custom_text: '', hide_branding: false },
    editor_mode: 'simple',
    expert_json: null,
  };
  const history = fakeHistory();
  let contacts: ContactRecord[] = [
    { id: '1', name: 'Riverside Family Clinic', fax: '5553010401', company: 'Riverside Health', groups: ['Clinics'] },
    { id: '2', name: 'Dr. Amelia Hart', fax: '5553010201', company: 'Riverside Health', groups: [] },
    { id: '3', name: '', fax: '', groups: [] },
  ];
  let contactId = 10;
  const renameIn = (from: string, to: string | null) => {
    contacts = contacts.map((c) => ({
      ...c,
      groups: [...new Set((c.groups ?? []).flatMap((g) => (g === from ? (to === null ? [] : [to]) : [g])))],
    }));
  };
  const ago = (minutes: number) => new Date(Date.now() - minutes * 60_000).toISOString();
  let jobs: OutboxJob[] = [
    { key: 'm-3', type: 'manual', dest: '15553010201', caller: '15552010100', file: '/home/pharmacy/Scans/referral.pdf', status: 'accepted', attempts: 1, created_at: ago(2), last_error: null },
    { key: 'c-2', type: 'crx', dest: '555-0199', caller: '15552010100', file: '/home/pharmacy/WinRx/rx_20931.pdf', status: 'invalid_number', attempts: 0, created_at: ago(40), last_error: 'Invalid fax number "555-0199": enter 10 digits' },
    { key: 'm-1', type: 'manual', dest: '15553010401', caller: '15552010100', file: '/home/pharmacy/Scans/insurance-card.png', status: 'delivered', attempts: 1, created_at: ago(180), last_error: null },
  ];
  const jobAction = (key: string, run: (job: OutboxJob) => OutboxJob | null) => {
    const job = jobs.find((j) => j.key === key);
    if (!job) return { ok: false, error: 'No such outbox job' };
    const next = run(job);
    jobs = next ? jobs.map((j) => (j.key === key ? next : j)) : jobs.filter((j) => j.key !== key);
    return { ok: true };
  };

  const bridge = new FakeBridge({
    commands: {
      sidecar_is_ready: () => ready,
      get_settings: () => settings,
      save_settings: (a: { settings: Partial<SettingsView> }) => {
        settings = { ...settings, ...a.settings };
        return null;
      },
      set_close_to_tray: () => null,
      get_close_to_tray: () => settings.close_to_tray,
      get_app_state: () => ({
        ready: true,
        fax_user: settings.fax_user,
        vintrel_mode: selected.length ? 'sender_receiver' : 'limited',
        validation_status: settings.validation_status,
        has_bearer_token: hasToken,
        bearer_token_expires: expires,
        selected_fax_numbers: selected,
        all_fax_numbers: settings.validation_status ? numbers : [],
        save_path: settings.save_path,
      }),
      initialize_session: (a: { domain: string; token: string }) => {
        if (a.token.replace(/\D/g, '').length !== 10) return { ok: false, error: 'invalid authentication token' };
        settings = { ...settings, fax_user: a.domain, validation_status: true, authentication_token_set: true };
        hasToken = true;
        expires = new Date(Date.now() + 8 * 3600_000).toISOString();
        return { ok: true, error: null };
      },
      retrieve_token: () => {
        if (!settings.validation_status) return reject('no JWT token — authenticate first');
        hasToken = true;
        expires = new Date(Date.now() + 8 * 3600_000).toISOString();
        bridge.emit('token_refreshed', { bearer_token_expires: expires });
        return { ok: true, error: null };
      },
      get_fax_pdf: (a: { fax_id: string }) => {
        const row = history.flat().find((f) => f.id === a.fax_id);
        if (!row) return { data: '', error: 'HTTP 404: fax not found' };
        return { data: btoa(buildMockFaxPdf(row.pages || 1, row.number, row.id)) };
      },
      'plugin:dialog|open': (a: { options?: { directory?: boolean } }) =>
        a.options?.directory ? '/home/pharmacy/Faxes' : '/home/pharmacy/Documents/contacts.csv',
      'plugin:dialog|save': (a: { options?: { defaultPath?: string } }) =>
        `/home/pharmacy/Documents/${a.options?.defaultPath ?? 'export'}`,
      'plugin:updater|check': {
        version: '3.6.0',
        currentVersion: '3.5.3',
        body: 'Faster fax sending, a clearer outbox and many small fixes to the address book and the history list.',
        date: '2026-12-01T09:00:00Z',
      },
      'plugin:updater|download_and_install': () => {
        const total = 8_000_000;
        bridge.emit('updater-download-progress', { event: 'Started', data: { contentLength: total } });
        return new Promise((resolve) => {
          let sent = 0;
          const step = setInterval(() => {
            sent += total / 10;
            bridge.emit('updater-download-progress', { event: 'Progress', data: { chunkLength: total / 10 } });
            if (sent >= total) {
              clearInterval(step);
              bridge.emit('updater-download-progress', { event: 'Finished' });
              resolve(null);
            }
          }, 200);
        });
      },
      select_save_folder: () => {
        settings = { ...settings, save_path: '/home/pharmacy/Faxes' };
        return { path: settings.save_path };
      },
      select_fax_files: { paths: ['/home/pharmacy/Scans/referral.pdf', '/home/pharmacy/Scans/insurance-card.png'] },
      send_fax: () =>
        new Promise((resolve) =>
          setTimeout(
            () =>
              resolve({ ok: true, sessions_sent: 1, sessions_total: 1, error: null, outbox_key: `job-${++outboxKey}` }),
            1200,
          ),
        ),
      list_assignments: () => ({
        results: Object.fromEntries(numbers.map((n) => [n, { status: owners[n] ? 'allowed' : 'unregistered', owner: owners[n] }])),
        version: 1,
        device_id: 'THIS-PC',
      }),
      request_assignments: (a: { numbers: string[] }) => {
        const results: Record<string, { status: string; owner: string | null }> = {};
        for (const n of a.numbers) {
          if (owners[n] && owners[n] !== 'THIS-PC') results[n] = { status: 'denied', owner: owners[n] };
          else {
            owners[n] = 'THIS-PC';
            results[n] = { status: 'allowed', owner: 'THIS-PC' };
          }
        }
        selected = numbers.filter((n) => owners[n] === 'THIS-PC');
        bridge.emit('assignments_changed', {});
        return { response: { results, version: 2, device_id: 'THIS-PC' }, allowed: selected };
      },
      get_fax_history: (a: { page?: number; direction?: string }) => {
        const page = a.page ?? 1;
        const faxes = (history[page - 1] ?? []).filter((f) => !a.direction || f.direction === a.direction);
        return { faxes, total: faxes.length, page };
      },
      get_fax_thumbnail: () => ({ thumbnail: null }),
      unregister_assignments: (a: { numbers: string[] }) => {
        for (const n of a.numbers) if (owners[n] === 'THIS-PC') owners[n] = null;
        selected = numbers.filter((n) => owners[n] === 'THIS-PC');
        bridge.emit('assignments_changed', {});
        return { results: {}, version: 3, device_id: 'THIS-PC' };
      },
    },
    sidecar: {
      reload_config: null,
      get_version: { version: '3.5.3' },
      get_receiver_status: { running: true },
      start_receiver: null,
      reset_poll_timer: null,
      poll_now: () => {
        setTimeout(() => bridge.emit('receiver_poll_started', {}), 100);
        setTimeout(() => bridge.emit('receiver_pass_complete', {}), 1500);
        return null;
      },
      list_printers: { printers: [{ name: 'Front Desk', is_default: true }, { name: 'Back Office' }], default: 'Front Desk' },
      get_startup_enabled: { enabled: false },
      set_startup_enabled: (p: { enabled: boolean }) => ({ enabled: p.enabled }),
      open_log_folder: null,
      read_log_tail: (p: { lines?: number; after_line?: number }) => {
        if (p.after_line !== undefined) return { lines: logLines.slice(p.after_line), total_lines: logLines.length, log_path: '/home/pharmacy/.local/share/com.brightwell.quorvel/logs/fax-sidecar.log' };
        return { lines: logLines.slice(-(p.lines ?? 200)), total_lines: logLines.length, log_path: '/home/pharmacy/.local/share/com.brightwell.quorvel/logs/fax-sidecar.log' };
      },
      get_contacts: () => ({ contacts }),
      add_contact: (p: ContactRecord) => {
        const id = String(contactId++);
        contacts = [...contacts, { ...p, id }];
        return { ok: true, contact_id: id };
      },
      update_contact: (p: ContactRecord) => {
        if (!contacts.some((c) => c.id === p.id)) return reject(`no contact with id ${p.id}`);
        contacts = contacts.map((c) => (c.id === p.id ? { ...c, ...p } : c));
        return { ok: true };
      },
      delete_contact: (p: { id: string }) => {
        contacts = contacts.filter((c) => c.id !== p.id);
        return { ok: true };
      },
      cleanup_empty_contacts: () => {
        const before = contacts.length;
        contacts = contacts.filter((c) => c.name.trim() || c.fax.trim());
        return { ok: true, removed: before - contacts.length };
      },
      rename_group: (p: { old_name: string; new_name: string }) => (renameIn(p.old_name, p.new_name), { ok: true }),
      delete_group: (p: { name: string }) => (renameIn(p.name, null), { ok: true }),
      export_contacts: { ok: true, count: 3 },
      import_contacts: { ok: true, count: 0, skipped: 2 },
      preview_csv_import: {
        ok: true,
        valid_count: 2,
        skipped_count: 1,
        skipped_rows: [{ row: 4, reason: 'missing fax number' }],
        total_rows: 3,
        columns_found: ['Name', 'Fax', 'Company'],
        valid_contacts: [
          { name: 'Lakeside Pediatrics', fax: '5553010601', company: 'Lakeside' },
          { name: 'Dr. Omar Said', fax: '5553010701', company: '' },
        ],
      },
      confirm_csv_import: (p: { contacts: ContactRecord[] }) => {
        contacts = [...contacts, ...p.contacts.map((c) => ({ ...c, id: String(contactId++) }))];
        return { ok: true, count: p.contacts.length, skipped: 0 };
      },
      generate_csv_template: { ok: true },
      get_outbox_jobs: () => ({ jobs }),
      retry_job: (p: { key: string }) => jobAction(p.key, (j) => ({ ...j, status: 'queued', last_error: null })),
      dismiss_job: (p: { key: string }) => jobAction(p.key, () => null),
      correct_and_retry_job: (p: { key: string; new_number: string }) =>
        /^\d{10}$/.test(p.new_number)
          ? jobAction(p.key, (j) => ({ ...j, dest: p.new_number, status: 'queued', last_error: null }))
          : { ok: false, error: `"${p.new_number}" is not a 10-digit fax number` },
      open_containing_folder: { opened: true },
      read_file: (p: { path: string }) =>
        p.path.endsWith('.png') ? { data: PIXEL_PNG, mime: 'image/png' } : { data: '', error: `no such file: ${p.path}` },
      batch_prepare_attachments: (p: { files: string[] }) => ({ ok: true, normalized_files: p.files, temp_paths: [] }),
      batch_cleanup_temp: { ok: true, removed: 0 },
      get_cover_config: () => cover,
      // Like the sidecar: only the members given change.
      save_cover_config: (p: Partial<CoverConfig>) => {
        cover = {
          ...cover,
          ...p,
          sender_info: { ...cover.sender_info, ...p.sender_info },
          footer: { ...cover.footer, ...p.footer },
        };
        return { ...cover, ok: true };
      },
      enrich_fax_contacts: (p: { phones?: string[] }) => ({
        enrichments: Object.fromEntries(
          (p.phones ?? []).map((k) => [k, FAKE_CONTACTS[k] ? { ...FAKE_CONTACTS[k], source: 'address_book' } : { source: 'none' }]),
        ),
      }),
      open_file: () => reject('no viewer for PDF files on this computer'),
      print_file: { ok: true, error: null },
      list_scanners: () => ({
        scanners: [
          { name: 'fujitsu:fi-7160:1', label: 'FUJITSU fi-7160 (fujitsu)', recommended: true },
          { name: 'escl:http://192.168.1.40:80', label: 'FUJITSU fi-7160 (escl)', recommended: false },
        ],
        ...(scanner ? { preferred: scanner.scanner_name, preferred_settings: scanner } : {}),
      }),
      get_scanner_capabilities: {
        dpi_options: [100, 150, 200, 300, 400, 600],
        modes: [
          { value: 4, label: 'Black & White' },
          { value: 2, label: 'Grayscale' },
          { value: 1, label: 'Color' },
        ],
        source_options: [
          { value: 1, label: 'ADF Front', source: 'adf' },
          { value: 2, label: 'ADF Duplex', source: 'duplex' },
        ],
      },
      save_scanner_preference: (p: { scanner_name: string; dpi: number; mode: number; select_val: number }) => {
        scanner = p;
        return { ok: true };
      },
      // Like the sidecar: answers at once, then reports each sheet and the finished PDF.
      scan: () => {
        const pages = 2;
        setTimeout(() => bridge.emit('scan_progress', { status: 'connecting' }), 100);
        for (let page = 1; page <= pages; page++) setTimeout(() => bridge.emit('scan_progress', { page }), 400 * page);
        setTimeout(
          () => bridge.emit('scan_complete', { files: [`/tmp/fax-sidecar/scan-${++scans}.pdf`], page_count: pages }),
          400 * pages + 600,
        );
        return { ok: true, scanning: true };
      },
      download_fax: (p: { save_dir: string; filename: string; format: string }) => ({
        ok: true,
        path: `${p.save_dir || '/tmp/fax-sidecar'}/${p.filename}.${p.format === 'tiff' ? 'tif' : p.format}`,
        error: null,
      }),
    },
  });
  setTimeout(() => {
    ready = true;
    bridge.emit('sidecar_ready', {});
  }, 800);
  setInterval(() => logLines.push(`2026-01-05 09:01:00 INFO heartbeat ${logLines.length + 1}`), 5000);
  return bridge;
}

export function installFakeHost(): FakeBridge {
  return createFakeHost().install();
}
