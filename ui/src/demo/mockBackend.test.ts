import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Mock = typeof import('./mockBackend');
type Data = typeof import('./demoData');

const LOADED_AT = new Date('2026-03-10T15:30:00Z');
let mock: Mock;
let data: Data;
let ask: (method: string, params?: Record<string, unknown>) => any;

// Every test starts from a fresh page load: new module state, new demo time.
beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(LOADED_AT);
  vi.resetModules();
  mock = await import('./mockBackend');
  data = await import('./demoData');
  ask = (method, params = {}) => mock.getMockResponse(method, params);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

function busEvents() {
  const seen: { event: string; data: unknown; at: number }[] = [];
  const listener = (e: Event) => {
    const d = (e as CustomEvent<{ event: string; data: unknown }>).detail;
    seen.push({ ...d, at: Date.now() - LOADED_AT.getTime() });
  };
  window.addEventListener('mock-sidecar-event', listener);
  return { seen, stop: () => window.removeEventListener('mock-sidecar-event', listener) };
}

const ids = (r: any) => r.faxes.map((f: { id: string }) => f.id);
const pdfText = (r: any) => atob(r.data);

describe('demo data', () => {
  it('shows the folders of this system, not drive letters, wherever the demo names a path', () => {
    const shown = {
      settings: ask('get_settings'),
      state: ask('get_app_state'),
      log: ask('read_log_tail', { lines: 100 }),
      winrx: ask('detect_winrx_path'),
      outbox: ask('get_outbox_jobs'),
    };
    expect(JSON.stringify(shown)).not.toMatch(/[A-Z]:\\|ProgramData|config\.ini/);
    expect(shown.log.log_path).toBe('/home/demo/.local/share/com.brightwell.quorvel/logs/fax-sidecar.log');
    expect(shown.winrx.candidates).toEqual([{ path: '/mnt/winrx', confirmed: true }]);
  });

  it('dates the faxes and outbox jobs just before the page load, in en-US 12-hour form', () => {
    const hourAgo = new Date(LOADED_AT.getTime() - 3_600_000);
    const expected = hourAgo.toLocaleString('en-US', {
      year: 'numeric',
      month: '2-digit',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      hour12: true,
    });
    expect(data.demoData.faxes[0].date).toBe(expected);
    expect(expected).toMatch(/^\d\d\/\d\d\/2026, \d\d:\d\d [AP]M$/);
    expect(data.demoData.outboxJobs.map((j) => j.created_at)).toEqual([data.demoTimeText(2), data.demoTimeText(6)]);
  });

  it('names a contact for the other party of every demo fax', () => {
    const r = ask('enrich_fax_contacts', { phones: data.demoData.faxes.map((f) => f.number) });
    expect(Object.values(r.enrichments).map((e: any) => e.contactId)).toEqual(['d4', 'd2', 'd5', 'd3', 'd6']);
  });
});

describe('fax history and documents', () => {
  it('answers every row on page 1 whatever the direction, injected faxes first', () => {
    for (const direction of ['all', 'inbound', 'outbound', undefined]) {
      expect(ask('get_fax_history', { direction, page: 1 })).toMatchObject({ total: 5, page: 1 });
    }
    const live = { ...data.demoData.faxes[0], id: 'demo-live-001' };
    mock.injectDemoFax(live);
    mock.injectDemoFax(live);
    const r = ask('get_fax_history', {});
    expect(ids(r).slice(0, 3)).toEqual(['demo-live-001', 'demo-live-001', 'demo-001']);
    expect(r.total).toBe(7);
    mock.clearDemoInjections();
    expect(ids(ask('get_fax_history', { page: 1 }))).toEqual(['demo-001', 'demo-002', 'demo-003', 'demo-004', 'demo-005']);
  });

  it('ends paging after the first page', () => {
    expect(ask('get_fax_history', { page: 2 })).toMatchObject({ faxes: [], has_more: false });
  });

  it.each([
    ['demo-001', 0],
    ['demo-003', 2],
    ['demo-004', 3],
    ['demo-005', 0],
    ['demo-live-001', 0],
  ])('gives %s thumbnail %i', (fax_id, index) => {
    expect(ask('get_fax_thumbnail', { fax_id }).thumbnail).toBe(data.demoData.thumbnails[index]);
  });

  it('holds four baseline JPEG thumbnails of 129 x 167 pixels', () => {
    for (const b64 of data.demoData.thumbnails) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      expect([bytes[0], bytes[1]]).toEqual([0xff, 0xd8]);
      const sof = bytes.findIndex((b, i) => b === 0xff && bytes[i + 1] === 0xc0);
      const h = (bytes[sof + 5] << 8) | bytes[sof + 6];
      const w = (bytes[sof + 7] << 8) | bytes[sof + 8];
      expect([w, h, bytes[sof + 9]]).toEqual([129, 167, 3]);
    }
  });

  it('makes a PDF with the fax page count, or one page for an unknown id', () => {
    const unknown = pdfText(ask('get_fax_pdf', { fax_id: 'nope' }));
    expect(unknown).toContain('(Fax from Unknown (ID: nope) - Page 1 of 1)');
    expect(unknown).toContain('/Size 6/');
    const five = pdfText(ask('get_fax_pdf', { fax_id: 'demo-005' }));
    expect(five).toContain('Page 4 of 4');
    expect(five).toContain('/Count 4>>');
    mock.injectDemoFax({ ...data.demoData.faxes[0], id: 'live', pages: 2, contactName: 'Dr. Maria Chen' });
    expect(pdfText(ask('get_fax_pdf', { fax_id: 'live' }))).toContain('(Fax from Dr. Maria Chen (ID: live) - Page 2 of 2)');
  });

  it.each([
    ['demo-001', [0, 1, 2]],
    ['demo-005', [0, 1, 2, 3]],
    ['missing', [0]],
  ])('answers the pages of %s as thumbnails %j', (fax_id, order) => {
    const r = ask('get_fax_pages', { fax_id });
    expect(r).toEqual({ pages: order.map((i) => data.demoData.thumbnails[i]), total: order.length });
  });

  it('enriches by normalised number, once per key', () => {
    const r = ask('enrich_fax_contacts', { phones: ['(555) 555-0201', '+1 555 555 0201', '555-0201'] });
    expect(r.enrichments).toEqual({
      '5555550201': { contactName: 'Dr. Maria Chen', contactCompany: 'Chen Family Medicine', contactId: 'd2', source: 'address_book' },
      '5550201': { source: 'none' },
    });
  });
});

describe('contacts and groups', () => {
  it('adds, updates and deletes on a working copy that outlives a demo run', () => {
    expect(ask('add_contact', { name: 'New Clinic', fax: '5550001111' })).toEqual({ ok: true });
    ask('add_contact', { name: 'Second' });
    const added = ask('get_contacts').contacts.slice(-2);
    expect(added.map((c: any) => c.id)).toEqual(['8', '9']);
    expect(added[0]).toMatchObject({ company: '', custom_cover_sheet: false, groups: [] });

    expect(ask('update_contact', { id: 'd1', favorite: true, name: 'Main St Rx' })).toEqual({ ok: true });
    expect(ask('update_contact', { id: 'zz', name: 'x' })).toEqual({ ok: false, error: 'Not found' });
    expect(ask('delete_contact', { id: 'zz' })).toEqual({ ok: false });
    expect(ask('delete_contact', { id: 'd3' })).toEqual({ ok: true });

    mock.clearDemoInjections();
    const all = ask('get_contacts').contacts;
    expect(all[0]).toMatchObject({ id: 'd1', name: 'Main St Rx', favorite: true, fax: '5555550102' });
    expect(all.map((c: any) => c.id)).not.toContain('d3');
    // The shared data set stays untouched.
    expect(data.demoData.contacts[0].name).toBe('Main Street Pharmacy');
  });

  it('hands out copies that a caller cannot change the working list through', () => {
    ask('get_contacts').contacts[0].groups.push('Hacked');
    expect(ask('get_contacts').contacts[0].groups).toEqual(['Local Pharmacies']);
  });

  it('cleans up only contacts whose name and fax are both blank', () => {
    ask('add_contact', { name: '', fax: '5550009999' });
    ask('add_contact', { name: '   ', fax: '  ' });
    expect(ask('cleanup_empty_contacts')).toEqual({ ok: true, removed: 1 });
    expect(ask('get_contacts').contacts).toHaveLength(9);
  });

  it('counts the groups sorted by name', () => {
    expect(ask('get_groups').groups).toEqual([
      { name: 'Family Medicine', memberCount: 1 },
      { name: 'Insurance', memberCount: 1 },
      { name: 'Local Pharmacies', memberCount: 2 },
      { name: 'Referring Providers', memberCount: 3 },
    ]);
  });

  it.each([
    [{ old_name: 'Referring Providers', new_name: 'Referring Providers' }, 0],
    [{ old_name: ' ', new_name: 'X' }, 0],
    [{ oldName: 'Insurance', newName: 'Payers' }, 1],
    [{ old_name: 'Family Medicine', new_name: 'Referring Providers' }, 1],
  ])('renames a group %j affecting %i contacts', (params, affected) => {
    expect(ask('rename_group', params)).toEqual({ ok: true, affected });
  });

  it('merges a renamed group into one already held, keeping the order', () => {
    ask('rename_group', { old_name: 'Family Medicine', new_name: 'Referring Providers' });
    expect(ask('get_contacts').contacts[1].groups).toEqual(['Referring Providers']);
    expect(ask('delete_group', { name: ' Referring Providers ' })).toEqual({ ok: true, affected: 3 });
    expect(ask('get_groups').groups.map((g: any) => g.name)).toEqual(['Insurance', 'Local Pharmacies']);
  });
});

describe('canned answers', () => {
  it.each([
    [{ path: 'C:/Users/DemoUser/' }, 'C:\\Users\\DemoUser', null],
    [{}, 'C:\\Users\\DemoUser', null],
    [{ path: 'C:\\' }, 'C:', 'Path not found: C:'],
    [{ path: 'C:\\Users' }, 'C:\\Users', 'Path not found: C:\\Users'],
    [{ path: 'c:\\users\\demouser' }, 'c:\\users\\demouser', 'Path not found: c:\\users\\demouser'],
  ])('lists the folder %j', (params, path, error) => {
    const r = ask('list_directory', params);
    expect(r).toMatchObject({ path, error });
    if (!error) expect(r.entries.map((e: any) => e.name)).toEqual(['Desktop', 'Documents', 'Downloads', 'Pictures']);
    else expect(r).toMatchObject({ parent: null, entries: [] });
  });

  it('lists a sample subfolder with its parent and entry paths', () => {
    const r = ask('list_directory', { path: 'C:\\Users\\DemoUser\\Desktop\\Faxes' });
    expect(r.parent).toBe('C:\\Users\\DemoUser\\Desktop');
    expect(r.entries[0]).toEqual({
      name: 'signed_agreement.tiff',
      path: 'C:\\Users\\DemoUser\\Desktop\\Faxes\\signed_agreement.tiff',
      type: 'file',
      size: 1048576,
      modified: 1709890000,
    });
  });

  it.each([
    [{ new_number: '123' }, 'key required'],
    [{ key: 'manual:demo2', new_number: '555-555-0801' }, 'new_number must be exactly 10 digits'],
    [{ key: 'manual:demo2', new_number: '555555080a' }, 'new_number must be exactly 10 digits'],
    [{ key: 'manual:demo2', new_number: '5555550801' }, null],
  ])('checks a correction %j', (params, error) => {
    expect(ask('correct_and_retry_job', params)).toEqual(error ? { ok: false, error } : { ok: true });
  });

  it.each([
    [{ lines: 200 }, 24, 1],
    [{ lines: 5 }, 5, 20],
    [{}, 24, 1],
    [{ lines: 0 }, 24, 1],
    [{ after_line: 20 }, 4, 21],
    [{ after_line: 24 }, 0, 0],
  ])('reads the sample log %j', (params, count, firstLine) => {
    const r = ask('read_log_tail', params);
    expect(r.total_lines).toBe(24);
    expect(r.lines).toHaveLength(count);
    if (count) expect(r.lines[0]).toBe(ask('read_log_tail', { lines: 24 }).lines[firstLine - 1]);
  });

  it('moves the bearer expiry one hour past a token retrieval', () => {
    expect(ask('get_app_state').bearer_token_expires).toBe('2026-03-08T19:20:18');
    vi.setSystemTime(new Date('2026-03-10T16:00:00.250Z'));
    expect(ask('retrieve_token')).toEqual({ ok: true });
    expect(ask('get_app_state').bearer_token_expires).toBe('2026-03-10T17:00:00.250Z');
  });

  it('stores nothing that the page saves, except the preferred scanner', () => {
    const cover = ask('get_cover_config');
    ask('save_cover_config', { sender_info: { company: 'Other' } });
    expect(ask('get_cover_config')).toEqual(cover);
    expect(ask('set_startup_enabled', { enabled: true })).toEqual({ ok: true, enabled: true });
    expect(ask('get_startup_enabled')).toEqual({ enabled: false, path: null });
    ask('save_scanner_preference', { scanner_name: 'wia:fi-6130Zdj' });
    expect(ask('list_scanners').preferred).toBe('wia:fi-6130Zdj');
  });

  it('shows both demo lines as held by the device that answers', () => {
    const r = ask('list_assignments');
    expect(Object.keys(r.results)).toEqual(['+15555550100', '+15555550101']);
    for (const v of Object.values(r.results) as any[]) expect(v.owner).toBe(r.device_id);
  });

  it.each(['tag_fax', 'save_settings', 'select_folder', 'dismiss_job', 'crx_clear_stale_records', 'toString'])(
    'answers %s with a plain success',
    (name) => {
      expect(ask(name, {})).toEqual({ ok: true });
    },
  );
});

describe('timed events', () => {
  it('finishes a scan 2 s later', async () => {
    const bus = busEvents();
    expect(ask('scan')).toEqual({ ok: true, scanning: true });
    await vi.advanceTimersByTimeAsync(1999);
    expect(bus.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(bus.seen).toEqual([{ event: 'scan_complete', data: { files: ['/home/demo/.local/share/com.brightwell.quorvel/sidecar/tmp/mock_scan_001.pdf'], page_count: 1 }, at: 2000 }]);
    bus.stop();
  });

  it('starts a poll pass after 50 ms and completes it after 2 s, stamped when it completes', async () => {
    const bus = busEvents();
    ask('poll_now');
    await vi.advanceTimersByTimeAsync(2000);
    expect(bus.seen).toEqual([
      { event: 'receiver_poll_started', data: {}, at: 50 },
      { event: 'receiver_pass_complete', data: { processed: 0, timestamp: '2026-03-10T15:30:02.000Z' }, at: 2000 },
    ]);
    bus.stop();
  });

  it.each([
    [0, 600],
    [0.5, 800],
  ])('reports a sent fax between 600 and 1000 ms (random %d)', async (random, at) => {
    vi.spyOn(Math, 'random').mockReturnValue(random);
    const bus = busEvents();
    const answer = ask('send_fax', { recipient: '15555550201' }) as { ok: boolean; outbox_key: string };
    expect(answer).toEqual({ ok: true, outbox_key: expect.stringMatching(/^demo-send-\d+$/) });
    await vi.advanceTimersByTimeAsync(at - 1);
    expect(bus.seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    // The report names the send, so the panel that already showed its success stays quiet.
    expect(bus.seen).toEqual([
      { event: 'send_complete', data: { recipient: '15555550201', ok: true, key: answer.outbox_key }, at },
    ]);
    bus.stop();
  });
});
