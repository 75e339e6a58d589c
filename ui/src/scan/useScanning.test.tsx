import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import type { FaxAttachment } from '../send/attachments';
import { advance, installBridge } from '../test/helpers';
import { ScanButtons, ScanStatusLines } from './ScanControls';
import { ScanSettingsDialog } from './ScanSettingsDialog';
import { DETECTION_SLOW_TEXT, NO_SCANNER_TEXT, SCAN_ERROR_CLEAR_MS, SCAN_STATUS_CLEAR_MS, useScanning } from './useScanning';

const ONE = [{ name: 'test:0', label: 'Noname frontend-tester (test)', recommended: false }];
const TWO = [...ONE, { name: 'test:1', label: 'Noname frontend-tester (test)', recommended: false }];
const CAPS = { dpi_options: [150, 300], modes: [{ value: 2, label: 'Grayscale' }], source_options: [] };

let staged: FaxAttachment[];

function Harness() {
  const scan = useScanning((files) => staged.push(...files));
  return (
    <>
      <ScanButtons scan={scan} />
      <ScanStatusLines scan={scan} />
      <ScanSettingsDialog
        open={scan.dialogOpen}
        scanners={scan.scanners}
        preferredName={scan.preferredName}
        preferredSettings={scan.preferredSettings}
        onSelect={(c) => void scan.startScan(c)}
        onCancel={scan.cancelDialog}
      />
    </>
  );
}

async function setup(sidecar: Record<string, FakeAnswer> = {}) {
  const bridge = installBridge({
    sidecar: {
      list_scanners: { scanners: ONE },
      get_scanner_capabilities: CAPS,
      save_scanner_preference: { ok: true },
      scan: { ok: true, scanning: true },
      ...sidecar,
    },
  });
  render(<Harness />);
  await advance(0);
  return bridge;
}

const scanButton = () => screen.getByRole('button', { name: /^(Scan|Scanning\.\.\.)$/ });
const status = () => screen.queryByTestId('scan-status')?.textContent ?? '';
const error = () => screen.queryByTestId('scan-error')?.textContent ?? '';
const sidecarCalls = (bridge: ReturnType<typeof installBridge>, method: string) =>
  bridge.calls.filter((c) => c.name === 'sidecar_rpc' && c.args.method === method).map((c) => c.args.params);

async function detectAndScan(bridge: ReturnType<typeof installBridge>) {
  fireEvent.click(scanButton());
  await advance(0);
  fireEvent.click(screen.getByRole('dialog').querySelector('button:last-child') as HTMLElement);
  await advance(0);
  return bridge;
}

describe('useScanning', () => {
  beforeEach(() => {
    staged = [];
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['an answer with an error', { scanners: [], error: 'Scanning is not available: Out of memory' }, 'Scanning is not available: Out of memory'],
    ['no scanners', { scanners: [] }, NO_SCANNER_TEXT],
    ['a time-out', reject('RPC timeout after list_scanners (90s)'), DETECTION_SLOW_TEXT],
    ['another rejection', reject('sidecar returned error: scanning is not available'), 'Could not detect scanners: sidecar returned error: scanning is not available'],
    ['an error object', () => Promise.reject(new Error('bridge gone')), 'Could not detect scanners: bridge gone'],
  ])('a detection that ends in %s shows its error and opens nothing', async (_what, answer, text) => {
    await setup({ list_scanners: answer });
    fireEvent.click(scanButton());
    expect(status()).toBe('Detecting scanners...');
    expect(scanButton()).toBeDisabled();
    await advance(0);
    expect(error()).toBe(text);
    expect(status()).toBe('');
    expect(scanButton()).toBeEnabled();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await advance(SCAN_ERROR_CLEAR_MS);
    expect(error()).toBe('');
  });

  it.each([
    [ONE, false],
    [TWO, true],
  ])('with %j the other-scanner button shows: %s', async (scanners, shown) => {
    await setup({ list_scanners: { scanners } });
    fireEvent.click(scanButton());
    await advance(0);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: /frontend-tester/, checked: true })).toHaveAttribute('value', 'test:0');
    expect(screen.queryByTitle('Choose a different scanner') !== null).toBe(shown);
  });

  it('remembers the choice, starts the scan, follows its progress and stages the scanned files', async () => {
    const bridge = await detectAndScan(await setup());
    expect(sidecarCalls(bridge, 'save_scanner_preference')).toEqual([{ scanner_name: 'test:0', dpi: 300, mode: 2, select_val: 0 }]);
    expect(sidecarCalls(bridge, 'scan')).toEqual([
      { scanner_name: 'test:0', dpi: 300, source: 'auto', duplex: false, mode: 2, select_val: 0 },
    ]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(scanButton()).toHaveTextContent('Scanning...');
    expect(scanButton()).toBeDisabled();

    bridge.emit('scan_progress', { status: 'connecting' });
    expect(status()).toBe('Connecting to scanner...');
    bridge.emit('scan_progress', { page: 2 });
    expect(status()).toBe('Scanning page 2...');
    bridge.emit('scan_complete', { files: ['/home/u/.local/share/q/tmp/scan-a.pdf', 'C:\\Temp\\scan-b.pdf'] });
    expect(staged).toEqual([
      { name: 'scan-a.pdf', path: '/home/u/.local/share/q/tmp/scan-a.pdf', size: 0 },
      { name: 'scan-b.pdf', path: 'C:\\Temp\\scan-b.pdf', size: 0 },
    ]);
    expect(status()).toBe('2 page(s) scanned');
    expect(scanButton()).toBeEnabled();
    await advance(SCAN_STATUS_CLEAR_MS);
    expect(status()).toBe('');
  });

  it('an empty finished scan adds nothing and frees the button; a scan error shows its text', async () => {
    const bridge = await detectAndScan(await setup());
    bridge.emit('scan_complete', { files: [], page_count: 0 });
    expect(staged).toEqual([]);
    expect(scanButton()).toBeEnabled();
    expect(status()).not.toMatch(/scanned/);

    bridge.emit('scan_error', { error: 'The scanner reported an error: Document feeder jammed' });
    expect(error()).toBe('The scanner reported an error: Document feeder jammed');
    bridge.emit('scan_error', {});
    expect(error()).toBe('Scanning failed. Please try again.');
  });

  it('a scan that cannot start, or a cancelled dialog, returns to idle', async () => {
    const bridge = await detectAndScan(await setup({ scan: reject('A scan is already running.') }));
    expect(error()).toBe('Failed to start scanning. Please try again.');
    expect(scanButton()).toBeEnabled();

    fireEvent.click(scanButton());
    await advance(0);
    expect(error()).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(scanButton()).toBeEnabled();
    expect(sidecarCalls(bridge, 'scan')).toHaveLength(1);
  });
});
