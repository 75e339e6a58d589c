import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import type { OutboxJob } from '../native/types';
import { advance, deferred, installBridge } from '../test/helpers';
import { OutboxDialog, OUTBOX_REFRESH_MS } from './OutboxDialog';

function job(key: string, status: string, extra: Partial<OutboxJob> = {}): OutboxJob {
  return {
    key,
    type: 'manual',
    dest: '15555550301',
    caller: '15555550100',
    file: `C:\\Faxes\\${key}.pdf`,
    status,
    attempts: 0,
    created_at: '2026-03-08T14:15:00',
    last_error: null,
    ...extra,
  };
}

const rowOf = (fileName: string) => screen.getByText(fileName).closest('li') as HTMLElement;
const actionsOf = (fileName: string) =>
  within(rowOf(fileName))
    .getAllByRole('button')
    .map((b) => b.getAttribute('title'));

async function openOutbox(jobs: OutboxJob[] | (() => unknown), sidecar: Record<string, unknown> = {}) {
  const bridge = installBridge({
    sidecar: { get_outbox_jobs: typeof jobs === 'function' ? jobs : { jobs }, ...sidecar },
  });
  const onClose = vi.fn();
  const view = render(<OutboxDialog open onClose={onClose} />);
  await advance(0);
  return { bridge, onClose, view };
}

describe('OutboxDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sorts jobs into their sections and offers each status its own actions', async () => {
    await openOutbox([
      job('done', 'delivered'),
      job('sending', 'accepted', { type: 'crx', attempts: 1 }),
      job('wrong', 'invalid_number', { last_error: 'Invalid fax number' }),
      job('odd', 'paused'),
      job('stuck', 'quarantined', { type: 'liberty', attempts: 3 }),
    ]);
    expect(screen.getByText('5 jobs')).toBeInTheDocument();
    const sections = screen.getAllByRole('region').map((s) => s.getAttribute('aria-label'));
    expect(sections).toEqual(['Active', 'Needs Attention', 'Completed']);
    expect(within(screen.getByRole('region', { name: 'Needs Attention' })).getAllByTestId('outbox-job')).toHaveLength(2);
    // an unknown status is counted but shown nowhere
    expect(screen.queryByText('odd.pdf')).not.toBeInTheDocument();

    expect(actionsOf('sending.pdf')).toEqual(['View PDF', 'Open folder']);
    expect(within(rowOf('sending.pdf')).getByText('Sending')).toBeInTheDocument();
    expect(within(rowOf('sending.pdf')).getByTestId('sending-dot')).toBeInTheDocument();
    expect(within(rowOf('sending.pdf')).getByText('Computer-Rx')).toBeInTheDocument();
    expect(within(rowOf('sending.pdf')).getByText('1 attempt')).toBeInTheDocument();
    expect(actionsOf('done.pdf')).toEqual(['View PDF', 'Open folder', 'Dismiss']);
    expect(actionsOf('wrong.pdf')).toEqual(['View PDF', 'Open folder', 'Fix Number', 'Dismiss']);
    expect(within(rowOf('wrong.pdf')).getByText('Invalid #')).toBeInTheDocument();
    expect(within(rowOf('wrong.pdf')).getByText('Invalid fax number')).toBeInTheDocument();
    expect(actionsOf('stuck.pdf')).toEqual(['View PDF', 'Open folder', 'Retry', 'Dismiss']);
    expect(within(rowOf('stuck.pdf')).getByText('3 attempts')).toBeInTheDocument();
    expect(within(rowOf('stuck.pdf')).getByText('LibertyRx')).toBeInTheDocument();
    expect(within(rowOf('done.pdf')).getByText('Manual')).toBeInTheDocument();
    expect(within(rowOf('done.pdf')).getByText('(555) 555-0301 ← (555) 555-0100')).toBeInTheDocument();
  });

  it('reloads every 45 seconds while open and stops when closed', async () => {
    let jobs = [job('a', 'queued')];
    const { bridge, view, onClose } = await openOutbox(() => ({ jobs }));
    expect(screen.getByText('1 job')).toBeInTheDocument();
    jobs = [];
    await advance(OUTBOX_REFRESH_MS);
    expect(screen.getByText('No outbound jobs')).toBeInTheDocument();
    expect(bridge.sidecarCalls('get_outbox_jobs')).toEqual([{}, {}]);
    fireEvent.click(screen.getByTestId('outbox-backdrop'));
    expect(onClose).toHaveBeenCalled();
    view.rerender(<OutboxDialog open={false} onClose={onClose} />);
    await advance(OUTBOX_REFRESH_MS * 2);
    expect(bridge.sidecarCalls('get_outbox_jobs')).toHaveLength(2);
  });

  it('starts each opening from its own load, without the last opening\'s jobs', async () => {
    const slow = deferred<unknown>();
    let calls = 0;
    const { view, onClose } = await openOutbox(() => (++calls === 1 ? { jobs: [job('a', 'queued'), job('b', 'delivered')] } : slow.promise));
    expect(screen.getByText('2 jobs')).toBeInTheDocument();
    view.rerender(<OutboxDialog open={false} onClose={onClose} />);
    view.rerender(<OutboxDialog open onClose={onClose} />);
    expect(screen.getByText('Loading outbox...')).toBeInTheDocument();
    expect(screen.queryByText('2 jobs')).not.toBeInTheDocument();
    slow.resolve({ jobs: [job('c', 'queued')] });
    await advance(0);
    expect(screen.getByText('1 job')).toBeInTheDocument();
  });

  it('shows an empty outbox when the sidecar cannot be asked', async () => {
    await openOutbox(() => reject('sidecar not running'));
    expect(screen.getByText('No outbound jobs')).toBeInTheDocument();
    expect(screen.getByText('Sent faxes and queued jobs will appear here')).toBeInTheDocument();
  });

  it('shows the loading text while a reload runs, then the new list', async () => {
    const slow = deferred<unknown>();
    let calls = 0;
    await openOutbox(() => (++calls === 1 ? { jobs: [job('a', 'queued')] } : slow.promise));
    act(() => screen.getByRole('button', { name: 'Refresh' }).click());
    expect(screen.getByText('Loading outbox...')).toBeInTheDocument();
    slow.resolve({ jobs: [job('a', 'queued'), job('b', 'delivered')] });
    await advance(0);
    expect(screen.getByText('2 jobs')).toBeInTheDocument();
  });

  it.each([
    ['a refusal', { ok: false, error: 'No such outbox job' }, 'No such outbox job'],
    ['a refusal without text', { ok: false }, 'the outbox refused it'],
    ['a rejection', reject('sidecar not running'), 'sidecar not running'],
  ])('keeps the list as it is after %s of retry or dismiss, and says why', async (_, answer, reason) => {
    const { bridge } = await openOutbox([job('f', 'failed_delivery')], { retry_job: answer, dismiss_job: answer });
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(`Could not retry f.pdf: ${reason}`);
    act(() => screen.getByRole('button', { name: 'Dismiss' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(`Could not dismiss f.pdf: ${reason}`);
    expect(bridge.sidecarCalls('get_outbox_jobs')).toHaveLength(1);
    expect(screen.getByText('f.pdf')).toBeInTheDocument();
  });

  it('offers no retry for a send that left nothing to send again', async () => {
    await openOutbox([
      job('unprepared', 'failed_delivery', { file_count: 0, last_error: 'Invalid caller ID: choose one of your fax numbers' }),
      job('prepared', 'failed_delivery', { file_count: 2 }),
      job('older', 'delivery_unknown'), // a sidecar that does not count files
    ]);
    expect(actionsOf('unprepared.pdf')).toEqual(['View PDF', 'Open folder', 'Dismiss']);
    expect(actionsOf('prepared.pdf')).toEqual(['View PDF', 'Open folder', 'Retry', 'Dismiss']);
    expect(actionsOf('older.pdf')).toEqual(['View PDF', 'Open folder', 'Retry', 'Dismiss']);
  });

  it('reloads after a retry and drops a dismissed job without reloading', async () => {
    const { bridge } = await openOutbox([job('f', 'failed_delivery'), job('d', 'delivered')], {
      retry_job: { ok: true },
      dismiss_job: { ok: true },
      open_file: { opened: true },
      open_containing_folder: reject('no file manager'),
    });
    act(() => within(rowOf('f.pdf')).getByRole('button', { name: 'Retry' }).click());
    await advance(0);
    expect(bridge.sidecarCalls('retry_job')).toEqual([{ key: 'f' }]);
    expect(bridge.sidecarCalls('get_outbox_jobs')).toHaveLength(2);
    act(() => within(rowOf('d.pdf')).getByRole('button', { name: 'Dismiss' }).click());
    await advance(0);
    expect(screen.queryByText('d.pdf')).not.toBeInTheDocument();
    expect(bridge.sidecarCalls('get_outbox_jobs')).toHaveLength(2);
    act(() => within(rowOf('f.pdf')).getByRole('button', { name: 'View PDF' }).click());
    act(() => within(rowOf('f.pdf')).getByRole('button', { name: 'Open folder' }).click());
    await advance(0);
    expect(bridge.sidecarCalls('open_file')).toEqual([{ path: 'C:\\Faxes\\f.pdf' }]);
    expect(bridge.sidecarCalls('open_containing_folder')).toEqual([{ path: 'C:\\Faxes\\f.pdf' }]);
  });

  it('labels a job by its document and says why a file could not be opened', async () => {
    const file = '/home/ann/.local/share/com.brightwell.quorvel/sidecar/tmp/page-8cOdpV.pdf';
    await openOutbox([job('f', 'failed_delivery', { file, document_name: 'page.pdf' })], {
      open_file: reject('/etc/passwd is outside the folders Quorvel keeps its files in'),
      open_containing_folder: { opened: true },
    });
    expect(screen.getByText('page.pdf')).toHaveAttribute('title', file);
    expect(screen.queryByText('page-8cOdpV.pdf')).not.toBeInTheDocument();

    act(() => screen.getByRole('button', { name: 'View PDF' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Could not open page.pdf: /etc/passwd is outside the folders Quorvel keeps its files in',
    );
    // an open that works clears the last refusal
    act(() => screen.getByRole('button', { name: 'Open folder' }).click());
    await advance(0);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });
});

describe('CorrectNumberDialog through the outbox', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const field = (name: string) => screen.getByPlaceholderText(name) as HTMLInputElement;
  const fields = () => [field('Area').value, field('Prefix').value, field('Number').value];

  async function openFix(correct: unknown) {
    const opened = await openOutbox([job('bad', 'invalid_number', { dest: '555-1234', last_error: 'Rejected by carrier' })], {
      correct_and_retry_job: correct,
    });
    act(() => screen.getByRole('button', { name: 'Fix Number' }).click());
    await advance(50);
    return opened;
  }

  it('opens with the number split, fills a suggestion and sends the corrected digits', async () => {
    const { bridge } = await openFix({ ok: true });
    expect(screen.getByTestId('invalid-number')).toHaveTextContent('555-1234');
    expect(within(screen.getByRole('dialog', { name: 'Correct Fax Number' })).getByText('Rejected by carrier')).toBeInTheDocument();
    expect(screen.getByText('Only 7 digits — missing area code.')).toBeInTheDocument();
    expect(fields()).toEqual(['', '555', '1234']);
    expect(document.activeElement).toBe(field('Area'));
    const send = screen.getByRole('button', { name: 'Correct & Retry' });
    expect(send).toBeDisabled();

    act(() => screen.getByRole('button', { name: 'Add area code 918: (918) 555-1234' }).click());
    expect(fields()).toEqual(['918', '555', '1234']);
    act(() => send.click());
    expect(screen.getByRole('button', { name: 'Correcting...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    await advance(0);
    expect(bridge.sidecarCalls('correct_and_retry_job')).toEqual([{ key: 'bad', new_number: '9185551234' }]);
    expect(screen.queryByText('Correct Fax Number')).not.toBeInTheDocument();
    expect(bridge.sidecarCalls('get_outbox_jobs')).toHaveLength(2);
  });

  it('keeps only digits and moves on when a field is full', async () => {
    await openFix({ ok: true });
    fireEvent.change(field('Area'), { target: { value: '4a0-5' } });
    expect(field('Area').value).toBe('405');
    expect(document.activeElement).toBe(field('Prefix'));
    fireEvent.change(field('Prefix'), { target: { value: '777' } });
    expect(document.activeElement).toBe(field('Number'));
    fireEvent.change(field('Number'), { target: { value: '12x' } });
    expect(field('Number').value).toBe('12');
    expect(screen.getByRole('button', { name: 'Correct & Retry' })).toBeDisabled();
  });

  it.each([
    ['a refusal with its text', { ok: false, error: 'A job that is delivered cannot be retried' }, 'A job that is delivered cannot be retried'],
    ['a refusal without text', { ok: false }, 'Correction failed'],
    ['a rejection', reject('sidecar request timed out'), 'sidecar request timed out'],
  ])('stays open and shows %s', async (_, answer, text) => {
    await openFix(answer);
    fireEvent.change(field('Area'), { target: { value: '405' } });
    act(() => screen.getByRole('button', { name: 'Correct & Retry' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(fields()).toEqual(['405', '555', '1234']);
    expect(screen.getByRole('button', { name: 'Correct & Retry' })).toBeEnabled();
  });

  it('closes on Cancel and opens fresh for the next job', async () => {
    await openFix({ ok: true });
    fireEvent.change(field('Area'), { target: { value: '405' } });
    act(() => screen.getByRole('button', { name: 'Cancel' }).click());
    expect(screen.queryByText('Correct Fax Number')).not.toBeInTheDocument();
    act(() => screen.getByRole('button', { name: 'Fix Number' }).click());
    expect(fields()).toEqual(['', '555', '1234']);
  });
});
