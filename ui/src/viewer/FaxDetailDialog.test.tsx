import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { reject, type FakeAnswer, type FakeBridge } from '../native/fakeBridge';
import { advance, deferred, installBridge } from '../test/helpers';
import { FaxDetailDialog, type FaxDetailDialogProps, type ViewedFax } from './FaxDetailDialog';
import { renderPdfToImages } from './renderPdf';

vi.mock('./renderPdf', () => ({ renderPdfToImages: vi.fn() }));
const renderMock = vi.mocked(renderPdfToImages);

const pageUrls = (n: number) => Array.from({ length: n }, (_, i) => `data:image/jpeg;base64,p${i + 1}`);
const PDF_TEXT = '%PDF-1.4 three pages';

function fax(over: Partial<ViewedFax> = {}): ViewedFax {
  return {
    id: 'fx-1',
    direction: 'inbound',
    number: '(555) 201-0199',
    ownNumber: '(555) 201-0100',
    date: '2025-03-07 09:05 AM',
    pages: 3,
    status: 'downloaded',
    thumbnailUrl: '',
    pdfUrl: 'https://fax.example.test/faxes/fx-1.pdf',
    ...over,
  };
}

const LIST = [fax({ id: 'a' }), fax({ id: 'b' }), fax({ id: 'c' })];

interface Host {
  native?: boolean;
  commands?: Record<string, FakeAnswer>;
}

function setup(
  props: Partial<FaxDetailDialogProps> = {},
  sidecar: Record<string, FakeAnswer> = {},
  { native = true, commands = {} }: Host = {},
) {
  let bridge: FakeBridge | null = null;
  if (native) {
    bridge = installBridge({
      commands: {
        get_fax_pdf: { data: btoa(PDF_TEXT) },
        'plugin:dialog|open': '/home/pharmacy/Faxes',
        ...commands,
      },
      sidecar: {
        download_fax: { ok: true, path: '/tmp/quorvel/print_fx-1.pdf' },
        print_file: { ok: true },
        open_file: { opened: true },
        ...sidecar,
      },
    });
  }
  const all: FaxDetailDialogProps = { fax: fax(), faxList: [fax()], onClose: vi.fn(), onNavigate: vi.fn(), ...props };
  const view = (p: FaxDetailDialogProps) => (
    <ToastProvider>
      <FaxDetailDialog {...p} />
    </ToastProvider>
  );
  const r = render(view(all));
  return { bridge: bridge!, props: all, rerender: (p: Partial<FaxDetailDialogProps>) => r.rerender(view({ ...all, ...p })) };
}

/** The dialog with its pages loaded, for tests about the rest of it. */
async function opened(...args: Parameters<typeof setup>) {
  const r = setup(...args);
  await advance();
  return r;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const detail = (label: string) => screen.getByText(label, { selector: 'span' }).nextElementSibling as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers();
  renderMock.mockReset();
  renderMock.mockResolvedValue({ pages: pageUrls(3), totalPages: 3 });
});
afterEach(() => vi.useRealTimers());

describe('FaxPagesView', () => {
  it('decodes the fetched PDF, renders it and steps through its pages', async () => {
    const { bridge } = setup();
    expect(screen.getByText('Loading fax pages...')).toBeInTheDocument();
    await advance();

    expect(bridge.callsOf('get_fax_pdf')).toEqual([{ fax_id: 'fx-1', pdf_url: 'https://fax.example.test/faxes/fx-1.pdf' }]);
    expect(new TextDecoder().decode(renderMock.mock.calls[0][0] as Uint8Array)).toBe(PDF_TEXT);
    expect(screen.getByAltText('Page 1 of 3')).toHaveAttribute('src', 'data:image/jpeg;base64,p1');
    expect(button('← Prev')).toBeDisabled();

    fireEvent.click(button('Next →'));
    fireEvent.click(button('Next →'));
    expect(screen.getByText('Page 3 of 3')).toBeInTheDocument();
    expect(screen.getByAltText('Page 3 of 3')).toHaveAttribute('src', 'data:image/jpeg;base64,p3');
    expect(button('Next →')).toBeDisabled();
    expect(button('Zoom in (200%)')).toBeInTheDocument();
  });

  it('counts the pages it rendered, not the pages of the document, and hides the pager for one page', async () => {
    renderMock.mockResolvedValueOnce({ pages: pageUrls(50), totalPages: 60 });
    const { rerender } = setup();
    await advance();
    expect(screen.getByText('Page 1 of 50')).toBeInTheDocument();

    renderMock.mockResolvedValueOnce({ pages: pageUrls(1), totalPages: 1 });
    rerender({ fax: fax({ id: 'fx-2' }) });
    await advance();
    expect(screen.getByAltText('Page 1 of 1')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Next →' })).not.toBeInTheDocument();
  });

  it.each([
    { case: 'an error in the reply', pdf: { data: '', error: 'HTTP 404: no such fax' }, shown: 'HTTP 404: no such fax' },
    { case: 'a reply without data', pdf: {}, shown: 'No PDF data received' },
    { case: 'a rejected call', pdf: reject('http: connection reset'), shown: 'http: connection reset' },
    { case: 'a document that cannot be drawn', render: new Error('Invalid PDF structure.'), shown: 'Invalid PDF structure.' },
    { case: 'a document without pages', render: { pages: [], totalPages: 0 }, shown: 'No pages available' },
  ])('shows $case in the pages area', async ({ pdf, render: rendered, shown }) => {
    if (rendered instanceof Error) renderMock.mockRejectedValueOnce(rendered);
    else if (rendered) renderMock.mockResolvedValueOnce(rendered);
    setup({}, {}, { commands: pdf ? { get_fax_pdf: pdf } : {} });
    await advance();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.queryByText('Loading fax pages...')).not.toBeInTheDocument();
  });

  it('shows only the pages of the fax stepped to while the one before was still loading', async () => {
    const slow = deferred<unknown>();
    const { bridge, rerender } = setup();
    bridge.commands.get_fax_pdf = (a: { fax_id: string }) => (a.fax_id === 'fx-1' ? slow.promise : { data: btoa('second') });
    renderMock.mockImplementation(async (bytes) => {
      const text = new TextDecoder().decode(bytes as Uint8Array);
      return { pages: [`data:image/jpeg;base64,${text}`], totalPages: 1 };
    });

    rerender({ fax: fax({ id: 'fx-2' }) });
    await advance();
    slow.resolve({ data: btoa('first') });
    await advance();

    expect(screen.getByAltText('Page 1 of 1')).toHaveAttribute('src', 'data:image/jpeg;base64,second');
    expect(renderMock).toHaveBeenCalledTimes(1);
  });
});

describe('FaxDetailDialog', () => {
  it('renders nothing without a fax', () => {
    setup({ fax: null });
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it.each([
    { id: 'a', position: '1 / 3', previous: null, next: 'b' },
    { id: 'b', position: '2 / 3', previous: 'a', next: 'c' },
    { id: 'c', position: '3 / 3', previous: 'b', next: null },
    { id: 'filtered-out', position: null, previous: null, next: null },
  ])('offers the neighbours of fax $id within the list', async ({ id, position, previous, next }) => {
    const { props } = await opened({ fax: fax({ id }), faxList: LIST });
    const header = screen.getByRole('heading', { name: 'Fax Details' }).parentElement!;
    if (position) expect(within(header).getByText(position)).toBeInTheDocument();
    else expect(within(header).queryByText(/\d+ \/ \d+/)).not.toBeInTheDocument();
    expect(within(header).getAllByRole('button')).toHaveLength(1);

    for (const [name, target] of [['Previous fax', previous], ['Next fax', next]] as const) {
      if (!target) {
        expect(screen.queryByRole('button', { name })).not.toBeInTheDocument();
        continue;
      }
      fireEvent.click(button(name));
      expect(props.onNavigate).toHaveBeenLastCalledWith(expect.objectContaining({ id: target }));
    }
  });

  it('shows no position for a list of one', async () => {
    await opened();
    expect(screen.queryByText('1 / 1')).not.toBeInTheDocument();
  });

  it('shows an inbound fax from a known contact with its line, status and source', async () => {
    await opened({ fax: fax({ contactName: 'Dr. Reyes', contactCompany: 'Eastside Clinic', source: 'crx', pages: 1 }) });
    expect(screen.getByText('IN')).toBeInTheDocument();
    const from = detail('From');
    expect(within(from).getByText('Dr. Reyes')).toBeInTheDocument();
    expect(from).toHaveTextContent('Dr. Reyes (Eastside Clinic)(555) 201-0199');
    expect(detail('Received On')).toHaveTextContent('(555) 201-0100');
    expect(detail('Date & Time')).toHaveTextContent('2025-03-07 09:05 AM');
    expect(detail('Pages')).toHaveTextContent(/^1 page$/);
    expect(detail('Status')).toHaveTextContent('Downloaded');
    expect(detail('Fax ID')).toHaveTextContent('fx-1');
    expect(within(detail('Source')).getByTitle('Auto-sent by Computer-Rx integration')).toHaveTextContent('CRx');
  });

  it('shows an outbound fax to a plain number without line or source', async () => {
    await opened({ fax: fax({ direction: 'outbound', ownNumber: '', source: 'manual', pages: 0, status: 'Queued' }) });
    expect(screen.getByText('OUT')).toBeInTheDocument();
    expect(detail('To')).toHaveTextContent(/^\(555\) 201-0199$/);
    expect(screen.queryByText('Sent From')).not.toBeInTheDocument();
    expect(screen.queryByText('Source')).not.toBeInTheDocument();
    expect(detail('Pages')).toHaveTextContent('0 pages');
    expect(detail('Status')).toHaveTextContent('Queued');
  });

  it.each([
    { how: 'the × button', act: () => fireEvent.click(button('Close fax details')) },
    { how: 'the Close button', act: () => fireEvent.click(button('Close')) },
    { how: 'the backdrop', act: () => fireEvent.click(screen.getByTestId('fax-detail-backdrop')) },
  ])('closes with $how', async ({ act }) => {
    const { props } = await opened();
    act();
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  describe('Save As', () => {
    const chooseFormat = async (label: string) => {
      fireEvent.click(button('Save As'));
      fireEvent.click(screen.getByRole('menuitem', { name: label }));
      await advance();
    };

    it('asks for a folder and saves the fax there under a name made of number, date and id', async () => {
      const { bridge } = setup();
      await chooseFormat('Save as JPG');

      expect(bridge.callsOf('plugin:dialog|open')).toEqual([{ options: { directory: true, title: 'Save fax to...' } }]);
      expect(bridge.sidecarCalls('download_fax')).toEqual([
        {
          fax_id: 'fx-1',
          pdf_url: 'https://fax.example.test/faxes/fx-1.pdf',
          format: 'jpg',
          save_dir: '/home/pharmacy/Faxes',
          filename: '5552010199_2025-03-07-09-05-AM_fx-1',
        },
      ]);
      expect(screen.getByText('Saved as JPG to /home/pharmacy/Faxes')).toBeInTheDocument();
      expect(screen.queryByRole('menu')).not.toBeInTheDocument();
      expect(button('Save As')).toBeEnabled();
    });

    it.each([
      { case: 'a refusal with a reason', answer: { ok: false, error: 'disk full' }, toast: 'disk full' },
      { case: 'a refusal without a reason', answer: { ok: false }, toast: 'Download failed' },
      { case: 'a rejected call', answer: reject('RPC timeout after 90s'), toast: 'RPC timeout after 90s' },
    ])('reports $case', async ({ answer, toast }) => {
      setup({}, { download_fax: answer });
      await chooseFormat('Save as PDF');
      expect(screen.getByText(toast)).toBeInTheDocument();
      expect(button('Save As')).toBeEnabled();
    });

    it('does nothing more when the folder picker is cancelled', async () => {
      const { bridge } = setup();
      bridge.commands['plugin:dialog|open'] = null;
      await chooseFormat('Save as TIFF');
      expect(bridge.sidecarCalls('download_fax')).toEqual([]);
      expect(button('Save As')).toBeEnabled();
    });

    it('tells the user outside the application window that downloads need it', async () => {
      setup({}, {}, { native: false });
      await chooseFormat('Save as PDF');
      expect(screen.getByText('Download not available in dev mode')).toBeInTheDocument();
    });

    it('reads Saving... while it runs, and the menu closes on a press outside it', async () => {
      const answer = deferred<unknown>();
      setup({}, { download_fax: () => answer.promise });
      fireEvent.click(button('Save As'));
      fireEvent.mouseDown(screen.getByRole('menu'));
      expect(screen.getByRole('menu')).toBeInTheDocument();
      fireEvent.mouseDown(screen.getByText('Fax Details'));
      expect(screen.queryByRole('menu')).not.toBeInTheDocument();

      await chooseFormat('Save as PDF');
      expect(button('Saving...')).toBeDisabled();
      expect(button('Print')).toBeEnabled();
      answer.resolve({ ok: true });
      await advance();
      expect(button('Save As')).toBeEnabled();
    });

    it('sends an empty PDF link for a fax without one, and offers no Open PDF', async () => {
      const { bridge } = setup({ fax: fax({ pdfUrl: '' }) });
      expect(screen.queryByRole('button', { name: 'Open PDF' })).not.toBeInTheDocument();
      await chooseFormat('Save as PDF');
      fireEvent.click(button('Print'));
      await advance();
      expect(bridge.sidecarCalls('download_fax').map((p) => p.pdf_url)).toEqual(['', '']);
    });
  });

  describe('Print', () => {
    it('fetches the PDF into the sidecar\'s own folder, then opens the print dialog for it', async () => {
      const { bridge } = setup();
      fireEvent.click(button('Print'));
      expect(button('Printing...')).toBeDisabled();
      await advance();

      expect(bridge.sidecarCalls('download_fax')).toEqual([
        { fax_id: 'fx-1', pdf_url: 'https://fax.example.test/faxes/fx-1.pdf', format: 'pdf', save_dir: '', filename: 'print_fx-1' },
      ]);
      expect(bridge.sidecarCalls('print_file')).toEqual([{ path: '/tmp/quorvel/print_fx-1.pdf', show_dialog: true }]);
      expect(screen.getByText('Print dialog opened')).toBeInTheDocument();
      expect(button('Print')).toBeEnabled();
    });

    it.each([
      { case: 'a download without a path', sidecar: { download_fax: { ok: true } }, toast: 'Failed to prepare for printing', printed: false },
      { case: 'a refused download', sidecar: { download_fax: { ok: false, error: 'no fax_user configured' } }, toast: 'no fax_user configured', printed: false },
      { case: 'a refused print with a reason', sidecar: { print_file: { ok: false, error: 'printer offline' } }, toast: 'printer offline', printed: true },
      { case: 'a refused print without a reason', sidecar: { print_file: { ok: false } }, toast: 'Print failed', printed: true },
      { case: 'a rejected download', sidecar: { download_fax: reject('sidecar exited') }, toast: 'Print failed: sidecar exited', printed: false },
      { case: 'a rejected print', sidecar: { print_file: reject('RPC timeout after 30s') }, toast: 'Print failed: RPC timeout after 30s', printed: true },
    ])('reports $case', async ({ sidecar, toast, printed }) => {
      const { bridge } = setup({}, sidecar);
      fireEvent.click(button('Print'));
      await advance();
      expect(screen.getByText(toast)).toBeInTheDocument();
      expect(bridge.sidecarCalls('print_file')).toHaveLength(printed ? 1 : 0);
      expect(button('Print')).toBeEnabled();
    });
  });

  describe('Open PDF', () => {
    it.each([
      { case: 'opens the link through the sidecar', answer: { opened: true }, pdfUrl: 'https://fax.example.test/f.pdf', browser: false },
      { case: 'falls back to a browser window when the sidecar refuses', answer: reject('cannot open'), pdfUrl: 'https://fax.example.test/f.pdf', browser: true },
      { case: 'never hands a non-web link to the browser', answer: reject('cannot open'), pdfUrl: 'javascript:alert(1)', browser: false },
    ])('$case', async ({ answer, pdfUrl, browser }) => {
      const open = vi.spyOn(window, 'open').mockReturnValue(null);
      const { bridge } = setup({ fax: fax({ pdfUrl }) }, { open_file: answer });
      fireEvent.click(button('Open PDF'));
      await advance();
      expect(bridge.sidecarCalls('open_file')).toEqual([{ path: pdfUrl }]);
      if (browser) expect(open).toHaveBeenCalledWith(pdfUrl, '_blank', 'noopener,noreferrer');
      else expect(open).not.toHaveBeenCalled();
    });
  });
});
