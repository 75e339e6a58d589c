import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { reject } from '../native/fakeBridge';
import type { FaxSummary } from '../native/types';
import { scrollTo, setOnScreen } from '../test/fakeIntersection';
import { advance, deferred, installBridge } from '../test/helpers';
import { FaxHistoryPanel, POLL_COMPLETE_EVENT } from './FaxHistoryPanel';
import { contactLookupDigits } from './historyFax';

function fax(id: string, over: Partial<FaxSummary> = {}): FaxSummary {
  return {
    id,
    direction: 'inbound',
    number: '(555) 555-0401',
    ownNumber: '(555) 201-0100',
    date: '2026-01-05 09:00 AM',
    pages: 2,
    status: 'Downloaded',
    thumbnailUrl: '',
    pdfUrl: '',
    ...over,
  };
}

const ROWS = [
  fax('f1'),
  fax('f2', { direction: 'outbound', number: '(555) 555-0201', status: 'Failed' }),
  fax('f3', { number: '(555) 555-0999', status: 'Pending' }),
];

type History = { faxes?: FaxSummary[]; error?: string; has_more?: boolean } | ReturnType<typeof reject>;

function setup(opts: { history?: (args: any) => History | Promise<History>; enrich?: unknown; ready?: boolean } = {}) {
  const bridge = installBridge({
    commands: {
      get_fax_history: opts.history ?? ((a: { page: number }) => ({ faxes: a.page === 1 ? ROWS : [], total: 3, page: a.page })),
      get_fax_thumbnail: { thumbnail: null },
    },
    sidecar: {
      enrich_fax_contacts: opts.enrich ?? { enrichments: {} },
      open_file: { opened: true },
      print_file: { ok: true },
    },
  });
  const hand = { onViewContact: vi.fn(), onSendFax: vi.fn(), onAddContact: vi.fn() };
  const view = (ready: boolean, version = 0) => (
    <ToastProvider>
      <FaxHistoryPanel {...hand} sidecarReady={ready} settingsVersion={version} />
    </ToastProvider>
  );
  const r = render(view(opts.ready ?? true));
  return {
    bridge,
    hand,
    unmount: r.unmount,
    setReady: (ready: boolean) => r.rerender(view(ready)),
    setVersion: (version: number) => r.rerender(view(true, version)),
  };
}

const rows = () => screen.queryAllByRole('button').filter((b) => b.tabIndex === 0 && b.tagName === 'DIV');
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText('Search by number, name, or status...'), { target: { value: text } });

describe('FaxHistoryPanel loading', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for the sidecar, then loads the first page for all directions', async () => {
    const { bridge, setReady } = setup({ ready: false });
    await advance(0);
    expect(screen.getByText('Loading fax history...')).toBeInTheDocument();
    expect(bridge.callsOf('get_fax_history')).toEqual([]);
    setReady(true);
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toEqual([{ page: 1 }]);
    expect(rows()).toHaveLength(3);
  });

  it('pages back until an empty page, then offers no older faxes until the next first-page load', async () => {
    const older = deferred<History>();
    let calls = 0;
    const { bridge } = setup({
      history: (a) => (a.page === 1 ? { faxes: ROWS } : ++calls === 1 ? older.promise : { faxes: [] }),
    });
    await advance(0);
    fireEvent.click(screen.getByText('Load older faxes'));
    await advance(0);
    expect(screen.getByText('Loading...', { selector: 'button' })).toBeDisabled();
    older.resolve({ faxes: [fax('f1'), fax('f4')] });
    await advance(0);
    // ids already listed are kept twice: the service pages, the list only appends
    expect(rows()).toHaveLength(5);
    fireEvent.click(screen.getByText('Load older faxes'));
    await advance(0);
    expect(bridge.callsOf('get_fax_history').map((a) => a.page)).toEqual([1, 2, 3]);
    expect(screen.queryByText('Load older faxes')).not.toBeInTheDocument();
    fireEvent.click(screen.getByText('Refresh'));
    await advance(0);
    expect(rows()).toHaveLength(3);
    expect(screen.getByText('Load older faxes')).toBeInTheDocument();
  });

  it('reloads when the owner says the account or settings changed, as after a first connection', async () => {
    let connected = false;
    const { bridge, setVersion } = setup({ history: () => ({ faxes: connected ? ROWS : [] }) });
    await advance(0);
    expect(rows()).toHaveLength(0);
    connected = true;
    setVersion(1);
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(2);
    expect(rows()).toHaveLength(3);
  });

  it('takes has_more false as the end of the history', async () => {
    setup({ history: () => ({ faxes: ROWS, has_more: false }) });
    await advance(0);
    expect(rows()).toHaveLength(3);
    expect(screen.queryByText('Load older faxes')).not.toBeInTheDocument();
  });

  it('switching to In reloads page 1 for inbound faxes only and drops older pages', async () => {
    const { bridge } = setup({
      history: (a) => ({ faxes: a.page === 1 ? (a.direction ? ROWS.slice(0, 1) : ROWS) : [fax('old')] }),
    });
    await advance(0);
    fireEvent.click(screen.getByText('Load older faxes'));
    await advance(0);
    expect(rows()).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'In' }));
    await advance(0);
    expect(bridge.callsOf('get_fax_history').at(-1)).toEqual({ page: 1, direction: 'inbound' });
    expect(rows()).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'In' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('filters by direction locally too', async () => {
    setup({ history: () => ({ faxes: ROWS }) });
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'Out' }));
    await advance(0);
    expect(rows()).toHaveLength(1);
    expect(rows()[0]).toHaveTextContent('(555) 555-0201');
  });

  it('shows a failed first load with its reason and tries again', async () => {
    let fail = true;
    const { bridge } = setup({ history: () => (fail ? reject('http: connection refused') : { faxes: ROWS }) });
    await advance(0);
    expect(screen.getByText('Could not load fax history')).toBeInTheDocument();
    expect(screen.getByText('http: connection refused')).toBeInTheDocument();
    fail = false;
    fireEvent.click(screen.getByText('Try again'));
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(2);
    expect(rows()).toHaveLength(3);
  });

  it.each([
    ['an in-band error with no rows', { faxes: [], error: 'No bearer token' }, 'No bearer token'],
    ['an in-band error delivered with rows', { faxes: ROWS, error: 'No bearer token' }, null],
  ])('%s', async (_, reply, shown) => {
    setup({ history: () => reply });
    await advance(0);
    if (shown) expect(screen.getByText(shown)).toBeInTheDocument();
    else {
      expect(screen.queryByText('Could not load fax history')).not.toBeInTheDocument();
      expect(rows()).toHaveLength(3);
    }
  });

  it('keeps the rows on screen while a reload runs, and reads Loading... meanwhile', async () => {
    let answer: Promise<History> | History = { faxes: ROWS };
    setup({ history: () => answer });
    await advance(0);
    const later = deferred<History>();
    answer = later.promise;
    fireEvent.click(screen.getByText('Refresh'));
    await advance(0);
    expect(screen.getByText('Loading...', { selector: 'button' })).toBeDisabled();
    expect(rows()).toHaveLength(3);
    later.resolve({ faxes: [fax('new')] });
    await advance(0);
    expect(rows()).toHaveLength(1);
    expect(screen.getByText('Refresh')).toBeEnabled();
  });

  it.each(['fax_received', 'receiver_pass_complete', 'send_complete', 'send_error', POLL_COMPLETE_EVENT])(
    'reloads the first page on %s',
    async (event) => {
      const { bridge } = setup();
      await advance(0);
      if (event === POLL_COMPLETE_EVENT) act(() => void window.dispatchEvent(new Event(event)));
      else bridge.emit(event, {});
      await advance(0);
      expect(bridge.callsOf('get_fax_history')).toHaveLength(2);
    },
  );


  it('answers a receiving pass of a hundred new faxes with one reload in flight and one queued', async () => {
    const answers: ReturnType<typeof deferred<History>>[] = [];
    const { bridge } = setup({
      history: () => {
        const d = deferred<History>();
        answers.push(d);
        return d.promise;
      },
    });
    await advance(0);
    answers[0].resolve({ faxes: ROWS });
    await advance(0);
    for (let i = 0; i < 100; i++) bridge.emit('fax_received', { fax_id: `n${i}` });
    bridge.emit('receiver_pass_complete', {});
    act(() => void window.dispatchEvent(new Event(POLL_COMPLETE_EVENT)));
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(2);
    answers[1].resolve({ faxes: ROWS });
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(3);
    answers[2].resolve({ faxes: [...ROWS, fax('n99')] });
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(3);
    expect(rows()).toHaveLength(4);
  });
  it('stops reloading once gone', async () => {
    const { bridge, unmount } = setup();
    await advance(0);
    unmount();
    bridge.emit('fax_received', {});
    window.dispatchEvent(new Event(POLL_COMPLETE_EVENT));
    await advance(0);
    expect(bridge.callsOf('get_fax_history')).toHaveLength(1);
    expect(bridge.listenerCount('fax_received')).toBe(0);
  });
});

describe('FaxHistoryPanel filters', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('searches number, contact and status but not the date, and hides older pages meanwhile', async () => {
    setup({ enrich: { enrichments: { '5555550201': { contactName: 'Dr. Ana Ruiz', contactCompany: 'Ruiz Family Medicine', contactId: '7', source: 'address_book' } } } });
    await advance(0);
    search('  RUIZ family ');
    expect(rows()).toHaveLength(1);
    expect(screen.queryByText('Load older faxes')).not.toBeInTheDocument();
    search('pending');
    expect(rows()).toHaveLength(1);
    search('0999');
    expect(rows()).toHaveLength(1);
    search('2026-01-05');
    expect(screen.getByText('No faxes match your search')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Clear search'));
    expect(rows()).toHaveLength(3);
    expect(screen.getByText('Load older faxes')).toBeInTheDocument();
  });

  it('says No faxes found for an empty history', async () => {
    setup({ history: () => ({ faxes: [] }) });
    await advance(0);
    expect(screen.getByText('No faxes found')).toBeInTheDocument();
  });

  it('offers a line selector only with two lines, and falls back to All lines when one vanishes', async () => {
    let faxes = ROWS;
    setup({ history: () => ({ faxes }) });
    await advance(0);
    expect(screen.queryByTitle('Filter by fax number')).not.toBeInTheDocument();

    faxes = [...ROWS, fax('f9', { ownNumber: '(555) 201-0000' })];
    fireEvent.click(screen.getByText('Refresh'));
    await advance(0);
    const select = screen.getByTitle('Filter by fax number');
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      'All lines',
      '(555) 201-0000',
      '(555) 201-0100',
    ]);
    fireEvent.change(select, { target: { value: '(555) 201-0000' } });
    expect(rows()).toHaveLength(1);

    faxes = [...ROWS, fax('f8', { ownNumber: '(555) 201-0101' })];
    fireEvent.click(screen.getByText('Refresh'));
    await advance(0);
    expect(screen.getByTitle('Filter by fax number')).toHaveValue('all');
    expect(rows()).toHaveLength(4);
  });
});

describe('contact enrichment', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['(555) 555-0100', '5555550100'],
    ['+1 555 555 0100', '5555550100'],
    ['555-0100', '5550100'],
    ['25555550100', '2555555010'],
    ['Anonymous', ''],
  ])('%s is looked up as %j', (number, key) => {
    expect(contactLookupDigits(number)).toBe(key);
  });

  it('asks once per number, with and without the country code, and ignores unmatched entries', async () => {
    const faxes = [
      fax('a', { number: '(555) 555-0401' }),
      fax('b', { number: '+1 555 555 0401' }),
      fax('c', { number: '(555) 555-0999' }),
      fax('d', { number: 'Anonymous' }),
    ];
    const { bridge } = setup({
      history: () => ({ faxes }),
      enrich: {
        enrichments: {
          '5555550401': { contactName: 'Acme Prior Auth', contactCompany: 'Acme Health', contactId: '4', source: 'address_book' },
          '5555550999': { contactName: 'Stale', contactId: '9', source: 'none' },
        },
      },
    });
    await advance(0);
    expect(bridge.sidecarCalls('enrich_fax_contacts')).toEqual([{ phones: ['5555550401', '5555550999'] }]);
    expect(screen.getAllByText('Acme Prior Auth')).toHaveLength(2);
    expect(screen.getAllByText('Acme Prior Auth')[0]).toHaveAttribute('title', 'Acme Prior Auth — Acme Health');
    expect(screen.queryByText('Stale')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: '(555) 555-0999' })).toBeInTheDocument();
  });

  it('keeps the names it had when a later look-up fails', async () => {
    let enrichOk = true;
    const { bridge } = setup({
      history: () => ({ faxes: ROWS }),
      enrich: () =>
        enrichOk
          ? { enrichments: { '5555550401': { contactName: 'Acme Prior Auth', contactId: '4', source: 'address_book' } } }
          : reject('address book is locked'),
    });
    await advance(0);
    enrichOk = false;
    fireEvent.click(screen.getByText('Refresh'));
    await advance(0);
    expect(bridge.sidecarCalls('enrich_fax_contacts')).toHaveLength(2);
    expect(screen.getByText('Acme Prior Auth')).toBeInTheDocument();
  });
});

describe('FaxHistoryPanel thumbnails', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const LONG = Array.from({ length: 120 }, (_, i) => fax(`t${i}`, { number: `(555) 7${String(i).padStart(2, '0')}-0000` }));
  const position = (el: Element) => [...(el.parentElement?.children ?? [])].indexOf(el);

  it('asks only for the rows on screen, a few at a time, and for the next rows once scrolled to', async () => {
    setOnScreen((el) => position(el) < 10);
    const answers: ReturnType<typeof deferred<unknown>>[] = [];
    const bridge = installBridge({
      commands: {
        get_fax_history: { faxes: LONG, total: 120, page: 1 },
        get_fax_thumbnail: () => {
          const d = deferred<unknown>();
          answers.push(d);
          return d.promise;
        },
      },
      sidecar: { enrich_fax_contacts: { enrichments: {} } },
    });
    const { container } = render(
      <ToastProvider>
        <FaxHistoryPanel onViewContact={vi.fn()} onSendFax={vi.fn()} onAddContact={vi.fn()} sidecarReady />
      </ToastProvider>,
    );
    await advance(0);
    // Counted by selector: role queries over a long list are slow in jsdom.
    expect(container.querySelectorAll('div[role=button][tabindex="0"]')).toHaveLength(120);
    const asked = () => bridge.callsOf('get_fax_thumbnail').map((c) => c.fax_id);
    expect(asked()).toEqual(['t0', 't1', 't2', 't3']);

    for (let i = 0; i < 4; i++) answers[i].resolve({ thumbnail: null });
    await advance(0);
    expect(asked()).toHaveLength(8);
    // Scrolled on before the last two came up: they give their places to the new rows.
    act(() => scrollTo((el) => position(el) >= 100 && position(el) < 104));
    for (let i = 4; i < 8; i++) answers[i].resolve({ thumbnail: null });
    await advance(0);
    expect(asked().slice(8)).toEqual(['t100', 't101', 't102', 't103']);
    expect(bridge.listenerCount('token_refreshed')).toBe(1);
  });
});
