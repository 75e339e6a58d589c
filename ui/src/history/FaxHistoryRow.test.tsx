import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { reject } from '../native/fakeBridge';
import { advance, deferred, installBridge } from '../test/helpers';
import { FaxHistoryPanel } from './FaxHistoryPanel';
import { FaxHistoryRow, initialThumbnail } from './FaxHistoryRow';
import type { HistoryFax } from './historyFax';
import { popoverLeft } from './NumberPopover';

const FAX: HistoryFax = {
  id: 'f1',
  direction: 'inbound',
  number: '(555) 555-0401',
  ownNumber: '(555) 201-0100',
  date: '2026-01-05 09:00 AM',
  pages: 3,
  status: 'Downloaded',
  thumbnailUrl: '',
  pdfUrl: 'https://fax.example.test/users/201/faxes/f1/pdf',
};

function renderRow(over: Partial<HistoryFax> = {}, opts: { thumbnail?: unknown; sidecar?: Record<string, unknown>; withSend?: boolean } = {}) {
  const bridge = installBridge({
    commands: { get_fax_thumbnail: opts.thumbnail ?? { thumbnail: null } },
    sidecar: { open_file: { opened: true }, print_file: { ok: true }, ...opts.sidecar },
  });
  const hand = { onClick: vi.fn(), onContactClick: vi.fn(), onSendFax: vi.fn() };
  const r = render(
    <FaxHistoryRow fax={{ ...FAX, ...over }} onClick={hand.onClick} onContactClick={hand.onContactClick} onSendFax={opts.withSend === false ? undefined : hand.onSendFax} />,
  );
  return { bridge, hand, ...r };
}

const row = () => screen.getAllByRole('button')[0];
const menuItems = () => screen.getAllByRole('menuitem').map((m) => m.textContent);

describe('FaxHistoryRow thumbnail', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['', null],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['/9j/4AAQ', 'data:image/jpeg;base64,/9j/4AAQ'],
    ['https://fax.example.test/thumb', null],
  ])('thumbnailUrl %j shows %j at first', (url, shown) => {
    expect(initialThumbnail(url)).toBe(shown);
  });

  it('asks by id alone for a linked thumbnail, again after each token refresh, and stops once one came', async () => {
    let answer: string | null = null;
    const { bridge } = renderRow({ thumbnailUrl: 'https://fax.example.test/thumb' }, { thumbnail: () => ({ thumbnail: answer }) });
    await advance(0);
    expect(bridge.callsOf('get_fax_thumbnail')).toEqual([{ fax_id: 'f1' }]);
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
    expect(screen.getByText('3p')).toBeInTheDocument();

    bridge.emit('token_refreshed', {});
    await advance(0);
    expect(bridge.callsOf('get_fax_thumbnail')).toHaveLength(2);

    answer = '/9j/PAGE';
    bridge.emit('token_refreshed', {});
    await advance(0);
    expect(screen.getByRole('img', { name: 'Fax from (555) 555-0401' })).toHaveAttribute('src', 'data:image/jpeg;base64,/9j/PAGE');
    bridge.emit('token_refreshed', {});
    await advance(0);
    expect(bridge.callsOf('get_fax_thumbnail')).toHaveLength(3);
  });

  it('shows a thumbnail it was given without asking', async () => {
    const { bridge } = renderRow({ thumbnailUrl: '/9j/GIVEN', direction: 'outbound' });
    await advance(0);
    expect(bridge.callsOf('get_fax_thumbnail')).toEqual([]);
    expect(screen.getByRole('img', { name: 'Fax to (555) 555-0401' })).toBeInTheDocument();
  });

  it('keeps the placeholder when the thumbnail call fails', async () => {
    renderRow({}, { thumbnail: () => reject('http: timeout') });
    await advance(0);
    expect(screen.getByText('3p')).toBeInTheDocument();
  });
});

describe('FaxHistoryRow contents and keys', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [1, '1 page'],
    [0, '0 pages'],
    [12, '12 pages'],
  ])('%i pages read %s', (pages, text) => {
    renderRow({ pages });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it.each([
    ['inbound', 'IN', 'From', '→ (555) 201-0100', 'Received on (555) 201-0100'],
    ['outbound', 'OUT', 'To', '← (555) 201-0100', 'Sent from (555) 201-0100'],
  ])('an %s fax shows %s, %s and its own line', (direction, badge, caption, line, tooltip) => {
    renderRow({ direction, source: 'crx' });
    expect(screen.getByText(badge)).toBeInTheDocument();
    expect(screen.getByText(caption)).toBeInTheDocument();
    expect(screen.getByText(line)).toHaveAttribute('title', tooltip);
    expect(screen.getByText('CRx')).toHaveAttribute('title', 'Auto-sent by Computer-Rx integration');
  });

  it.each(['Enter', ' '])('opens on a click and on %j, but not from the number button', (key) => {
    const { hand } = renderRow();
    fireEvent.click(row());
    fireEvent.keyDown(row(), { key });
    expect(hand.onClick).toHaveBeenCalledTimes(2);
    const number = screen.getByRole('button', { name: '(555) 555-0401' });
    fireEvent.keyDown(number, { key });
    fireEvent.click(number);
    expect(hand.onClick).toHaveBeenCalledTimes(2);
    expect(hand.onContactClick).toHaveBeenCalledTimes(1);
  });
});

describe('FaxHistoryRow context menu', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('offers the actions at the pointer and closes on a press outside or a scroll', () => {
    renderRow({ contactName: 'Acme Prior Auth' });
    fireEvent.contextMenu(row(), { clientX: 120, clientY: 80 });
    expect(menuItems()).toEqual(['View Details', 'Open PDF', 'Print', 'Send Fax to Acme Prior Auth']);
    expect(screen.getByRole('menu')).toHaveStyle({ left: '120px', top: '80px', width: '176px' });
    fireEvent.mouseDown(screen.getByRole('menu'));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    fireEvent.contextMenu(row());
    fireEvent.scroll(window);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });

  it('leaves out Open PDF without a link and the send item without a hand-off', async () => {
    const { bridge } = renderRow({ pdfUrl: '' }, { withSend: false, sidecar: { print_file: () => reject('printing is not available') } });
    fireEvent.contextMenu(row());
    expect(menuItems()).toEqual(['View Details', 'Print']);
    fireEvent.click(screen.getByText('Print'));
    await advance(0);
    expect(bridge.sidecarCalls('print_file')).toEqual([{ path: '' }]);
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });

  it('View Details opens the fax and Send Fax hands the number over', () => {
    const { hand } = renderRow();
    fireEvent.contextMenu(row());
    fireEvent.click(screen.getByText('View Details'));
    fireEvent.contextMenu(row());
    fireEvent.click(screen.getByText('Send Fax to (555) 555-0401'));
    expect(hand.onClick).toHaveBeenCalledTimes(1);
    expect(hand.onSendFax).toHaveBeenCalledWith('(555) 555-0401');
  });

  it.each([
    ['a web link', 'https://fax.example.test/f1.pdf', true],
    ['anything else', 'javascript:alert(1)', false],
  ])('Open PDF falls back to a browser window for %s only when the sidecar refuses', async (_, pdfUrl, opened) => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { bridge } = renderRow({ pdfUrl }, { sidecar: { open_file: () => reject('not allowed') } });
    fireEvent.contextMenu(row());
    fireEvent.click(screen.getByText('Open PDF'));
    await advance(0);
    expect(bridge.sidecarCalls('open_file')).toEqual([{ path: pdfUrl }]);
    if (opened) expect(open).toHaveBeenCalledWith(pdfUrl, '_blank', 'noopener');
    else expect(open).not.toHaveBeenCalled();
    open.mockRestore();
  });
});

describe('NumberPopover from the list', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function panel(enrichments: Record<string, unknown>, sidecar: Record<string, unknown> = {}) {
    installBridge({
      commands: {
        get_fax_history: { faxes: [FAX, { ...FAX, id: 'f2', number: '(555) 555-0999' }], total: 2, page: 1 },
        get_fax_thumbnail: { thumbnail: null },
        get_fax_pdf: { data: '', error: 'HTTP 404: gone' },
      },
      sidecar: { enrich_fax_contacts: { enrichments }, ...sidecar },
    });
    const hand = { onViewContact: vi.fn(), onSendFax: vi.fn(), onAddContact: vi.fn() };
    render(
      <ToastProvider>
        <FaxHistoryPanel {...hand} sidecarReady />
      </ToastProvider>,
    );
    return hand;
  }

  it('for a known contact offers View Contact and Send Fax, and opens no fax', async () => {
    const hand = panel({ '5555550401': { contactName: 'acme', contactCompany: 'Acme Health', contactId: '4', source: 'address_book' } });
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'acme' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByText('A')).toBeInTheDocument();
    expect(menuItems()).toEqual(['View Contact', 'Send Fax']);
    fireEvent.click(screen.getByText('View Contact'));
    expect(hand.onViewContact).toHaveBeenCalledWith('4');
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });

  it('for an unknown number offers Send Fax and Add to Contacts, and closes on Escape', async () => {
    const hand = panel({});
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: '(555) 555-0999' }));
    expect(screen.getByText('Not in address book')).toBeInTheDocument();
    expect(menuItems()).toEqual(['Send Fax', 'Add to Contacts']);
    fireEvent.click(screen.getByText('Add to Contacts'));
    expect(hand.onAddContact).toHaveBeenCalledWith('(555) 555-0999');
    fireEvent.click(screen.getByRole('button', { name: '(555) 555-0999' }));
    fireEvent.click(screen.getByText('Send Fax'));
    expect(hand.onSendFax).toHaveBeenCalledWith('(555) 555-0999');
    fireEvent.click(screen.getByRole('button', { name: '(555) 555-0999' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
  });

  it('opens a clicked row in the detail dialog, stepping only through the rows shown now', async () => {
    panel({});
    await advance(0);
    const rowOf = (number: string) => screen.getByText(number).closest('[role="button"][tabindex="0"]')!;
    fireEvent.click(rowOf('(555) 555-0999'));
    await advance(0);
    expect(screen.getByRole('dialog')).toHaveTextContent('2 / 2');
    expect(screen.getByRole('button', { name: 'Previous fax' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close fax details' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText('Search by number, name, or status...'), { target: { value: '0999' } });
    fireEvent.keyDown(rowOf('(555) 555-0999'), { key: 'Enter' });
    await advance(0);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Previous fax' })).not.toBeInTheDocument();
  });

  it('opens each fax in a fresh dialog, whatever the one closed before was still doing', async () => {
    const download = deferred<unknown>();
    panel({}, { download_fax: () => download.promise });
    await advance(0);
    const rowOf = (number: string) => screen.getByText(number).closest('[role="button"][tabindex="0"]')!;
    fireEvent.click(rowOf('(555) 555-0401'));
    fireEvent.click(screen.getByRole('button', { name: 'Print' }));
    expect(screen.getByRole('button', { name: 'Printing...' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Close fax details' }));
    fireEvent.click(rowOf('(555) 555-0999'));
    expect(screen.getByRole('button', { name: 'Print' })).toBeEnabled();
    download.resolve({ ok: false, error: 'gone' });
    await advance(0);
  });

  it.each([
    [100, 1024, 100],
    [2, 1024, 8],
    [900, 1024, 764],
  ])('an anchor at %i in a window %i wide places the popover at %i', (left, width, placed) => {
    expect(popoverLeft(left, width)).toBe(placed);
  });
});
