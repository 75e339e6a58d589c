import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadExpertCoverHtml } from '../covers/expertCoverHtml';
import { enterDemoMode } from '../native/backend';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import { advance, deferred, installBridge } from '../test/helpers';
import { BatchAckProvider } from './BatchAckProvider';
import type { BatchSend } from './batch';
import { clearPreviewCache } from './previewCache';
import { SendFaxPanel, type SendPanelContact } from './SendFaxPanel';

vi.mock('../viewer/renderPdf', () => ({
  renderPdfToImages: vi.fn(async (source: Uint8Array | Blob) => {
    // The fake document's page count is its first byte.
    const bytes = source instanceof Blob ? new Uint8Array(await source.arrayBuffer()) : source;
    const total = bytes[0];
    return { pages: Array.from({ length: total }, (_, i) => `data:image/jpeg;base64,page${i + 1}`), totalPages: total };
  }),
}));

const CONTACTS = [
  { id: '1', name: 'Pharmacy 12', fax: '5559990000' },
  { id: '2', name: 'Dr Lee', fax: '15551230001' },
];

/** read_file answers a fake PDF whose first byte is its page count. */
const pdfOf = (pages: number) => ({ data: btoa(String.fromCharCode(pages, 0x25, 0x50)), mime: 'application/pdf' });

let handOff: (c: SendPanelContact) => void;
let startBatch: (b: BatchSend) => void;
let bumpSettings: () => void;

function Harness({ addressBook }: { addressBook?: () => void }) {
  const [contact, setContact] = useState<SendPanelContact | null>(null);
  const [batch, setBatch] = useState<BatchSend | null>(null);
  const [version, setVersion] = useState(0);
  handOff = setContact;
  startBatch = setBatch;
  bumpSettings = () => setVersion((v) => v + 1);
  return (
    <>
      <SendFaxPanel
        sidecarReady
        settingsVersion={version}
        selectedContact={contact}
        onContactConsumed={() => setContact(null)}
        onOpenAddressBook={addressBook}
        onOpenCoverEditor={() => undefined}
        batchSend={batch}
        onExitBatchMode={() => setBatch(null)}
      />
      <span data-testid="mode">{batch ? 'batch' : 'single'}</span>
      <span data-testid="pending-contact">{contact ? 'pending' : 'none'}</span>
    </>
  );
}

async function setup(opts: { commands?: Record<string, FakeAnswer>; sidecar?: Record<string, FakeAnswer> } = {}) {
  const bridge = installBridge({
    commands: {
      get_app_state: { all_fax_numbers: ['5552010100', '5552010101'] },
      send_fax: { ok: true, sessions_sent: 1, sessions_total: 1, error: null, outbox_key: 'k1' },
      ...opts.commands,
    },
    sidecar: {
      get_contacts: { contacts: CONTACTS },
      get_cover_config: {
        sender_info: { company: 'Main St Pharmacy', address: '', phone: '', email: '' },
        footer: { mode: 'default', custom_text: '', hide_branding: false },
        editor_mode: 'simple',
        expert_json: null,
      },
      read_file: (p: { path: string }) => pdfOf(p.path.includes('three') ? 3 : 1),
      batch_prepare_attachments: (p: { files: string[] }) => ({ ok: true, normalized_files: p.files, temp_paths: [] }),
      batch_cleanup_temp: { ok: true },
      ...opts.sidecar,
    },
  });
  render(
    <BatchAckProvider>
      <Harness addressBook={() => undefined} />
    </BatchAckProvider>,
  );
  await advance(0);
  return bridge;
}

const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const type = (placeholder: string, value: string) => fireEvent.change(input(placeholder), { target: { value } });
const sendButton = () => screen.getByRole('button', { name: /^(Send|Sending)/ });
const typeRecipient = (digits = '5551234567') => {
  type('Area', digits.slice(0, 3));
  type('Prefix', digits.slice(3, 6));
  type('Number', digits.slice(6));
};
const dropPaths = (bridge: ReturnType<typeof installBridge>, paths: string[]) => bridge.emit('drag-drop', { paths });
const stagedNames = () =>
  within(screen.getByRole('list', { name: 'Staged attachments' }))
    .getAllByRole('listitem')
    .map((li) => li.firstElementChild?.nextElementSibling?.textContent);

describe('SendFaxPanel', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    clearPreviewCache();
  });
  afterEach(() => vi.useRealTimers());

  it('offers the account numbers as caller IDs, picking the first, and reloads them on a settings change', async () => {
    const bridge = await setup();
    const select = screen.getByRole('combobox') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ['5552010100', '(555) 201-0100'],
      ['5552010101', '(555) 201-0101'],
    ]);
    expect(select.value).toBe('5552010100');
    fireEvent.change(select, { target: { value: '5552010101' } });
    bridge.commands.get_app_state = { all_fax_numbers: ['5552010101', '5552010102'] };
    act(() => bumpSettings());
    await advance(0);
    expect(select.value).toBe('5552010101');
    bridge.commands.get_app_state = { all_fax_numbers: ['5552010102'] };
    act(() => bumpSettings());
    await advance(0);
    expect(select.value).toBe('5552010102');
    bridge.commands.get_app_state = { all_fax_numbers: [] };
    act(() => bumpSettings());
    await advance(0);
    expect([...select.options].map((o) => o.text)).toEqual(['No numbers available']);
    expect(bridge.sidecarCalls('get_contacts')).toHaveLength(4);
    typeRecipient();
    fireEvent.click(sendButton());
    await advance(0);
    expect(bridge.callsOf('send_fax')[0].caller_id).toBe('');
  });

  it('keeps digits only, moves the focus on and enables Send only with 3, 3 and 4 digits', async () => {
    await setup();
    type('Area', '5a5');
    expect(input('Area').value).toBe('55');
    type('Area', '555');
    expect(document.activeElement).toBe(input('Prefix'));
    type('Prefix', '123');
    expect(document.activeElement).toBe(input('Number'));
    type('Number', '456');
    expect(sendButton()).toBeDisabled();
    type('Number', '4567');
    expect(sendButton()).toBeEnabled();
  });

  it.each([
    ['+1 (555) 123-4567', ['555', '123', '4567']],
    ['123-4567', ['', '', '']],
  ])('takes the hand-off %s and always consumes it', async (fax, parts) => {
    await setup();
    act(() => handOff({ fax }));
    await advance(0);
    expect([input('Area').value, input('Prefix').value, input('Number').value]).toEqual(parts);
    expect(screen.getByTestId('pending-contact')).toHaveTextContent('none');
    expect(screen.queryByPlaceholderText('Memo')).not.toBeInTheDocument();
  });

  it('switches the cover on with the contact’s own texts from an address-book pick', async () => {
    await setup();
    act(() => handOff({ fax: '5551234567', custom_cover_sheet: true, custom_cover_sheet_attn: 'Dr Lee' }));
    await advance(0);
    expect(input('To / Attention').value).toBe('Dr Lee');
    expect(input('Memo').value).toBe('');
    expect(screen.getByText('auto-generated')).toBeInTheDocument();
  });

  it('suggests contacts while typing and fills the number of the chosen one', async () => {
    await setup();
    fireEvent.focus(input('Area'));
    type('Area', '12');
    const list = screen.getByRole('listbox', { name: 'Contact suggestions' });
    expect(within(list).getAllByRole('option').map((o) => o.textContent)).toEqual(['Pharmacy 12(555) 999-0000']);
    type('Area', '555');
    fireEvent.mouseDown(screen.getByRole('listbox'));
    fireEvent.click(screen.getByRole('option', { name: /Dr Lee/ }));
    expect([input('Area').value, input('Prefix').value, input('Number').value]).toEqual(['555', '123', '0001']);
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
    // Leaving the inputs closes the list after a short pause.
    fireEvent.focus(input('Number'));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.blur(input('Number'));
    await advance(149);
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument();
  });

  it('sends one fax and clears all but the caller ID', async () => {
    const bridge = await setup();
    fireEvent.change(screen.getByRole('combobox'), { target: { value: '5552010101' } });
    typeRecipient();
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    type('To / Attention', 'Pharmacist');
    type('Memo', 'Refill');
    dropPaths(bridge, ['C:\\scans\\scan.PDF', 'C:\\scans\\notes.rtf']);
    expect(stagedNames()).toEqual(['Cover Sheet', 'scan.PDF']);
    fireEvent.click(sendButton());
    await advance(0);
    expect(bridge.callsOf('send_fax')).toEqual([
      {
        recipient: '5551234567',
        caller_id: '5552010101',
        include_cover: true,
        cover_attn: 'Pharmacist',
        cover_memo: 'Refill',
        files: ['C:\\scans\\scan.PDF'],
      },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 123-4567 sent successfully!');
    expect(input('Area').value).toBe('');
    expect(screen.queryByRole('list', { name: 'Staged attachments' })).not.toBeInTheDocument();
    expect(screen.getByLabelText('Include cover sheet')).not.toBeChecked();
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('5552010101');
    await advance(10_000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it.each([
    ['an ok false result without error', { ok: false, sessions_sent: 0, sessions_total: 1 }, 'Fax failed to send. Please try again.'],
    ['an ok false result with its error', { ok: false, error: 'HTTP 500: busy' }, 'HTTP 500: busy'],
    ['a backend rejection', reject('prepare_send failed: no route'), 'Failed to send fax'],
  ])('shows %s and keeps the form', async (_, answer, text) => {
    const bridge = await setup({ commands: { send_fax: answer } });
    typeRecipient();
    dropPaths(bridge, ['/f/a.pdf']);
    fireEvent.click(sendButton());
    expect(sendButton()).toHaveTextContent('Sending...');
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(stagedNames()).toEqual(['a.pdf']);
    expect(input('Number').value).toBe('4567');
    expect(sendButton()).toHaveTextContent('Send Fax');
    await advance(14_999);
    expect(screen.getByRole('alert')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('reports the sidecar’s send events in the banner without offering Send while a fax is in flight', async () => {
    const pending = deferred<unknown>();
    const bridge = await setup({ commands: { send_fax: () => pending.promise } });
    typeRecipient('5559990000');
    fireEvent.click(sendButton());
    bridge.emit('send_complete', { recipient: '15551234567', ok: true });
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 123-4567 sent successfully!');
    expect(sendButton()).toBeDisabled();
    pending.resolve({ ok: true });
    await advance(0);
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 999-0000 sent successfully!');
    bridge.emit('send_complete', { recipient: '15551234567', ok: true });
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 123-4567 sent successfully!');
    bridge.emit('send_error', {});
    expect(screen.getByRole('alert')).toHaveTextContent('Fax failed to send. Please try again.');
    bridge.emit('send_complete', {});
    expect(screen.getByRole('status')).toHaveTextContent('Fax to recipient sent successfully!');
  });

  it('shows a send’s success once, and a later failure of the accepted send', async () => {
    const bridge = await setup();
    typeRecipient('5559990000');
    dropPaths(bridge, ['/f/a.pdf']);
    fireEvent.click(sendButton());
    await advance(0);
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 999-0000 sent successfully!');
    fireEvent.click(within(screen.getByRole('status')).getByRole('button'));
    // delivered minutes later: nothing new to say
    bridge.emit('send_complete', { key: 'k1', recipient: '5559990000', ok: true });
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    // another job's delivery (an outbox retry) is still news
    bridge.emit('send_complete', { key: 'other', recipient: '5551234567', ok: true });
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 123-4567 sent successfully!');

    // the next send is accepted, then fails at the service, then the outbox sends it again
    typeRecipient('5559990000');
    fireEvent.click(sendButton());
    await advance(0);
    bridge.emit('send_error', { key: 'k1', error: 'The receiving fax machine did not answer.' });
    expect(screen.getByRole('alert')).toHaveTextContent('The receiving fax machine did not answer.');
    bridge.emit('send_complete', { key: 'k1', recipient: '5559990000', ok: true });
    expect(screen.getByRole('status')).toHaveTextContent('Fax to (555) 999-0000 sent successfully!');
  });

  it('highlights the drop area while files are dragged over the window', async () => {
    const bridge = await setup();
    const files = { dataTransfer: { types: ['Files'] } };
    fireEvent.dragEnter(window, files);
    fireEvent.dragEnter(window, files);
    expect(screen.getByText('Drop files to attach')).toBeInTheDocument();
    fireEvent.dragLeave(window);
    expect(screen.getByText('Drop files to attach')).toBeInTheDocument();
    fireEvent.dragLeave(window);
    expect(screen.getByText('Drop files here or click to browse')).toBeInTheDocument();
    fireEvent.dragOver(window, files);
    expect(screen.getByText('Drop files to attach')).toBeInTheDocument();
    dropPaths(bridge, ['/f/a.pdf']);
    expect(screen.getByText('Drop files here or click to browse')).toBeInTheDocument();
    expect(stagedNames()).toEqual(['a.pdf']);
  });

  it('in demo mode stages the browser’s dropped files and ignores the shell’s paths', async () => {
    const bridge = await setup();
    enterDemoMode();
    const area = screen.getByText('Drop files here or click to browse').closest('button')!;
    const files = [new File([new Uint8Array(2048)], 'rx.pdf'), new File(['x'], 'notes.rtf')];
    fireEvent.drop(area, { dataTransfer: { files, types: ['Files'] } });
    dropPaths(bridge, ['/f/other.pdf']);
    expect(stagedNames()).toEqual(['rx.pdf']);
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();
  });

  it('hands files dropped while Add Files is open to the dialog', async () => {
    const bridge = await setup();
    fireEvent.click(screen.getByText('Drop files here or click to browse'));
    const dialog = screen.getByRole('dialog', { name: 'Add Files' });
    dropPaths(bridge, ['/f/one.pdf', '/f/two.txt', '/f/skip.exe']);
    expect(within(dialog).getByText('Files to add (2)')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Add 2 files' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(stagedNames()).toEqual(['one.pdf', 'two.txt']);
  });

  it('previews the cover and every page, stepping with Prev and Next', async () => {
    const bridge = await setup();
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    dropPaths(bridge, ['/f/three.pdf', '/f/one.pdf']);
    await advance(0);
    const position = () => screen.getByTestId('preview-position').textContent;
    expect(position()).toBe('1 / 3 — Cover Sheet');
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    await advance(0);
    // Rendering the first file reveals its three pages.
    expect(position()).toBe('2 / 5 — three.pdf — Page 1');
    expect(screen.getByRole('img')).toHaveAttribute('alt', 'three.pdf — Page 1');
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    expect(screen.getByRole('img')).toHaveAttribute('src', 'data:image/jpeg;base64,page2');
    expect(bridge.sidecarCalls('read_file')).toEqual([{ path: '/f/three.pdf' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    fireEvent.click(screen.getByRole('button', { name: 'Next →' }));
    await advance(0);
    expect(position()).toBe('5 / 5 — one.pdf');
    expect(screen.getByRole('button', { name: 'Next →' })).toBeDisabled();
    // Removing the last file keeps the index on the last item left.
    fireEvent.click(screen.getByRole('button', { name: 'Remove one.pdf' }));
    expect(position()).toBe('4 / 4 — three.pdf — Page 3');
  });

  it('previews the cover once its configuration is loaded, with this fax’s texts in the expert layout', async () => {
    // The expert layout's builder is fetched on first use: have it in before the clock is driven.
    await loadExpertCoverHtml();
    const answer = deferred<unknown>();
    const bridge = await setup({ sidecar: { get_cover_config: () => answer.promise } });
    expect(bridge.sidecarCalls('get_cover_config')).toEqual([]);
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    type('To / Attention', 'Pharmacist & team');
    await advance(0);
    expect(screen.getByTestId('send-fax-preview-body')).toHaveTextContent('Loading cover sheet...');
    answer.resolve({
      sender_info: { company: 'Main St Pharmacy' },
      editor_mode: 'expert',
      expert_json: {
        type: 'doc',
        content: [{ type: 'paragraph', content: [{ type: 'text', text: '{{company}} to {{attn}}' }] }],
      },
    });
    await advance(0);
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('Main St Pharmacy to Pharmacist & team');
    bridge.sidecar.get_cover_config = { sender_info: { company: 'Renamed' } };
    act(() => bumpSettings());
    await advance(0);
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('Renamed');
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('To / Attn: Pharmacist & team');
  });

  it.each([
    ['an unsupported file', '/f/letter.docx', undefined, 'Unsupported file type: letter.docx'],
    ['a read_file error', '/f/gone.pdf', { data: '', error: 'no such file: /f/gone.pdf' }, 'no such file: /f/gone.pdf'],
    ['an empty file', '/f/empty.png', { data: '' }, 'Empty file'],
    ['a rejection', '/f/x.pdf', reject('RPC timeout after 30s'), 'Preview failed'],
  ])('shows %s in the preview and counts it as one page', async (_, path, answer, text) => {
    const bridge = await setup(answer === undefined ? {} : { sidecar: { read_file: answer } });
    dropPaths(bridge, [path]);
    await advance(0);
    expect(screen.getByTestId('send-fax-preview-body')).toHaveTextContent(text);
    expect(screen.queryByTestId('preview-position')).not.toBeInTheDocument();
  });

  it('previews an image from read_file as a data URL', async () => {
    const bridge = await setup({ sidecar: { read_file: { data: 'AAAA' } } });
    dropPaths(bridge, ['/f/id.jpg']);
    await advance(0);
    expect(screen.getByRole('img')).toHaveAttribute('src', 'data:image/jpeg;base64,AAAA');
  });

  it('Reset clears the form and focuses the area code', async () => {
    const bridge = await setup();
    typeRecipient();
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    type('Memo', 'x');
    dropPaths(bridge, ['/f/a.pdf']);
    bridge.emit('send_error', { error: 'boom' });
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(input('Number').value).toBe('');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.queryByRole('list', { name: 'Staged attachments' })).not.toBeInTheDocument();
    expect(document.activeElement).toBe(input('Area'));
  });
});

describe('SendFaxPanel group batch', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    clearPreviewCache();
  });
  afterEach(() => vi.useRealTimers());

  const members = [
    { id: 'a', name: 'A', fax: '5550000001', custom_cover_sheet: false },
    { id: 'b', name: 'B', fax: '5550000002', custom_cover_sheet: true, custom_cover_sheet_attn: 'Dr B' },
    { id: 'c', name: 'C', fax: '5550000003' },
  ];

  async function openConfirm(groupName = 'Clinics') {
    act(() => startBatch({ groupName, recipients: members }));
    await advance(0);
    fireEvent.click(sendButton());
    return screen.getByRole('dialog', { name: 'Confirm batch send' });
  }

  it('sends to each member in turn, 700 ms apart, and ends with the failure summary', async () => {
    const bridge = await setup({
      commands: {
        send_fax: (a: { recipient: string }) => (a.recipient === '5550000002' ? reject('boom') : { ok: true }),
      },
      sidecar: {
        batch_prepare_attachments: { ok: true, normalized_files: ['/tmp/n1.pdf'], temp_paths: ['/tmp/n1.pdf'] },
      },
    });
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    type('To / Attention', 'Pharmacist');
    act(() => startBatch({ groupName: 'Clinics', recipients: members }));
    await advance(0);
    expect(screen.getByText('Sending to Group')).toBeInTheDocument();
    expect(screen.queryByPlaceholderText('Area')).not.toBeInTheDocument();
    dropPaths(bridge, ['/f/a.pdf']);
    fireEvent.click(sendButton());
    const dialog = screen.getByRole('dialog', { name: 'Confirm batch send' });
    expect(dialog).toHaveTextContent(
      'You are about to send this fax to 3 recipients in Clinics. This should take about 3 seconds to complete.',
    );
    const confirm = within(dialog).getByRole('button', { name: 'Send 3 faxes' });
    expect(confirm).toBeDisabled();
    fireEvent.click(within(dialog).getByLabelText('I acknowledge the above.'));
    fireEvent.click(confirm);
    await advance(0);
    expect(bridge.sidecarCalls('batch_prepare_attachments')).toEqual([{ files: ['/f/a.pdf'] }]);
    expect(bridge.callsOf('send_fax')).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('Batch send to Clinics: 1 of 3 sent');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    await advance(699);
    expect(bridge.callsOf('send_fax')).toHaveLength(1);
    await advance(1);
    expect(screen.getByRole('status')).toHaveTextContent('1 of 3 sent · 1 failed');
    expect(sendButton()).toHaveTextContent('Sending 1 / 3...');
    await advance(700);
    expect(bridge.callsOf('send_fax').map((a) => [a.recipient, a.cover_attn, a.include_cover, a.files])).toEqual([
      ['5550000001', 'Pharmacist', true, ['/tmp/n1.pdf']],
      ['5550000002', 'Dr B', true, ['/tmp/n1.pdf']],
      ['5550000003', 'Pharmacist', true, ['/tmp/n1.pdf']],
    ]);
    expect(screen.getByRole('status')).toHaveTextContent(
      '2 of 3 sent to Clinics · 1 failed. Check the Outbox for details.',
    );
    expect(bridge.sidecarCalls('batch_cleanup_temp')).toEqual([{ temp_paths: ['/tmp/n1.pdf'] }]);
    expect(screen.getByTestId('mode')).toHaveTextContent('single');
    await advance(15_000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('shows no banner when the members of a finished batch are delivered', async () => {
    const bridge = await setup({
      commands: { send_fax: (a: { recipient: string }) => ({ ok: true, outbox_key: `job-${a.recipient}` }) },
    });
    dropPaths(bridge, ['/f/a.pdf']);
    fireEvent.click(within(await openConfirm()).getByLabelText('I acknowledge the above.'));
    fireEvent.click(screen.getByRole('button', { name: 'Send 3 faxes' }));
    await advance(1400);
    expect(screen.getByRole('status')).toHaveTextContent('All 3 faxes sent to Clinics.');
    await advance(10_000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    for (const m of members) bridge.emit('send_complete', { key: `job-${m.fax}`, recipient: m.fax, ok: true });
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    bridge.emit('send_error', { key: 'job-5550000002', error: 'Busy line' });
    expect(screen.getByRole('alert')).toHaveTextContent('Busy line');
  });

  it('sends the staged paths when preparation fails, and asks for the acknowledgement only once', async () => {
    const bridge = await setup({ sidecar: { batch_prepare_attachments: { ok: false, error: 'bad file' } } });
    dropPaths(bridge, ['/f/a.pdf']);
    fireEvent.click(within(await openConfirm()).getByLabelText('I acknowledge the above.'));
    fireEvent.click(screen.getByRole('button', { name: 'Send 3 faxes' }));
    await advance(1400);
    expect(bridge.callsOf('send_fax').map((a) => a.files)).toEqual([['/f/a.pdf'], ['/f/a.pdf'], ['/f/a.pdf']]);
    expect(bridge.sidecarCalls('batch_cleanup_temp')).toEqual([]);
    expect(screen.getByRole('status')).toHaveTextContent('All 3 faxes sent to Clinics.');
    // The sidecar's own send reports leave the summary alone.
    bridge.emit('send_error', { error: 'late' });
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();

    const again = await openConfirm('');
    expect(again).toHaveTextContent('You are about to send this fax to 3 recipients. This should take');
    expect(within(again).queryByText('I acknowledge the above.')).not.toBeInTheDocument();
    expect(within(again).getByRole('button', { name: 'Send 3 faxes' })).toBeEnabled();
    expect(screen.getByText('G')).toBeInTheDocument();
  });

  it('needs an attachment or the cover to send, and Cancel leaves batch mode without sending', async () => {
    const bridge = await setup();
    act(() => startBatch({ groupName: 'clinics', recipients: members }));
    await advance(0);
    expect(screen.getByText('C')).toBeInTheDocument();
    expect(sendButton()).toHaveTextContent('Send to 3 recipients');
    expect(sendButton()).toBeDisabled();
    fireEvent.click(screen.getByLabelText('Include cover sheet'));
    expect(sendButton()).toBeEnabled();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.getByTestId('mode')).toHaveTextContent('single');
    expect(screen.getByPlaceholderText('Area')).toBeInTheDocument();
    expect(bridge.callsOf('send_fax')).toEqual([]);
  });
  it('stages a finished scan as attachments, and Reset clears the scan error', async () => {
    const bridge = await setup({ sidecar: { list_scanners: { scanners: [], error: 'Scanning is not available' } } });
    bridge.emit('scan_complete', { files: ['/data/tmp/scan-1.pdf'], page_count: 3 });
    expect(stagedNames()).toEqual(['scan-1.pdf']);
    expect(screen.getByText('3 page(s) scanned')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Scan' }));
    await advance(0);
    expect(screen.getByText('Scanning is not available')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(screen.queryByText('Scanning is not available')).not.toBeInTheDocument();
    expect(screen.queryByRole('list', { name: 'Staged attachments' })).not.toBeInTheDocument();
  });
});
