import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import type { ScannerEntry, ScannerSettings } from '../native/types';
import { advance, deferred, installBridge } from '../test/helpers';
import { ScanSettingsDialog } from './ScanSettingsDialog';

const SCANNERS: ScannerEntry[] = [
  { name: 'fujitsu:fi-6130', label: 'FUJITSU fi-6130 (fujitsu)', recommended: true },
  { name: 'escl:fi-6130', label: 'FUJITSU fi-6130 (escl)', recommended: false },
];
const FEEDER = {
  dpi_options: [150, 200, 300, 600],
  modes: [
    { value: 4, label: 'Black & White' },
    { value: 2, label: 'Grayscale' },
    { value: 1, label: 'Color' },
  ],
  source_options: [
    { value: 1, label: 'Document Feeder', source: 'adf' },
    { value: 5, label: 'Document Feeder (Duplex)', source: 'duplex' },
    { value: 2, label: 'Flatbed Glass', source: 'flatbed' },
  ],
};

async function open(capabilities: FakeAnswer = FEEDER, preferredName = '', preferredSettings: ScannerSettings = {}) {
  const bridge = installBridge({ sidecar: { get_scanner_capabilities: capabilities } });
  const onSelect = vi.fn();
  const onCancel = vi.fn();
  render(
    <ScanSettingsDialog
      open
      scanners={SCANNERS}
      preferredName={preferredName}
      preferredSettings={preferredSettings}
      onSelect={onSelect}
      onCancel={onCancel}
    />,
  );
  await advance(0);
  return { bridge, onSelect, onCancel };
}

const select = (label: string) => screen.getByLabelText(label) as HTMLSelectElement;
const scanButton = () => screen.getByRole('button', { name: /^(Scan|Loading\.\.\.)$/ });

describe('ScanSettingsDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('opens on the remembered scanner with its remembered settings and starts a duplex scan from the feeder', async () => {
    const { bridge, onSelect } = await open(FEEDER, 'escl:fi-6130', { dpi: 600, mode: 1, select_val: 5 });
    expect(screen.getByRole('heading', { name: 'Scan Settings' })).toBeInTheDocument();
    expect(screen.getByRole('radio', { name: /escl/ })).toBeChecked();
    expect(bridge.calls.find((c) => c.name === 'sidecar_rpc')?.args).toEqual({
      method: 'get_scanner_capabilities',
      params: { scanner_name: 'escl:fi-6130' },
    });
    expect(screen.getByTitle('Best driver for this scanner based on manufacturer and field data')).toHaveTextContent(
      'Recommended',
    );
    expect(select('Resolution').value).toBe('600');
    expect(screen.getByRole('option', { name: '300 DPI (recommended)' })).toBeInTheDocument();
    expect(select('Scan Mode').value).toBe('1');
    expect(select('Source').value).toBe('5');

    fireEvent.click(screen.getByRole('checkbox', { name: 'Remember this scanner for next time' }));
    fireEvent.click(scanButton());
    expect(onSelect).toHaveBeenCalledWith({
      scannerName: 'escl:fi-6130',
      dpi: 600,
      source: 'adf',
      duplex: true,
      mode: 1,
      selectVal: 5,
      remember: false,
    });
  });

  it('shows only the controls a scanner offers choices for', async () => {
    await open({ dpi_options: [], modes: [{ value: 2, label: 'Grayscale' }], source_options: [{ value: 2, label: 'Flatbed', source: 'flatbed' }] });
    expect(screen.queryByLabelText('Source')).not.toBeInTheDocument();
    expect(screen.queryByLabelText('Scan Mode')).not.toBeInTheDocument();
    expect(Array.from(select('Resolution').options).map((o) => o.text)).toEqual(['300 DPI (recommended)']);
  });

  it('scans at the 300 it shows after moving to a scanner that lists no resolutions', async () => {
    const { bridge, onSelect } = await open(FEEDER, '', { dpi: 600 });
    expect(select('Resolution').value).toBe('600');
    bridge.sidecar.get_scanner_capabilities = { dpi_options: [], modes: [], source_options: [] };
    fireEvent.click(screen.getByRole('radio', { name: /escl/ }));
    await advance(0);
    expect(select('Resolution').value).toBe('300');
    fireEvent.click(scanButton());
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ scannerName: 'escl:fi-6130', dpi: 300 }));
  });

  it.each([
    ['an answer with an error', { error: 'Device busy' }],
    ['a rejection', reject('sidecar returned error: boom')],
  ])('after %s it still scans, with the plain defaults', async (_what, answer) => {
    const { onSelect } = await open(answer);
    expect(screen.queryByLabelText('Resolution')).not.toBeInTheDocument();
    expect(scanButton()).toHaveTextContent('Scan');
    fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'Enter' });
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onSelect).toHaveBeenCalledWith(
      expect.objectContaining({ scannerName: 'fujitsu:fi-6130', dpi: 300, source: 'auto', duplex: false, mode: 0, selectVal: 0 }),
    );
  });

  it('waits for the capabilities, queries again for another scanner, and a double click starts at once', async () => {
    const pending = deferred<unknown>();
    const { bridge, onSelect, onCancel } = await open(() => pending.promise);
    expect(screen.getByText('Querying scanner capabilities...')).toBeInTheDocument();
    expect(scanButton()).toHaveTextContent('Loading...');
    expect(scanButton()).toBeDisabled();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onSelect).not.toHaveBeenCalled();

    bridge.sidecar.get_scanner_capabilities = FEEDER;
    fireEvent.click(screen.getByRole('radio', { name: /escl/ }));
    await advance(0);
    pending.resolve({ ...FEEDER, dpi_options: [1200] }); // the first scanner's late answer
    await advance(0);
    expect(select('Resolution').value).toBe('300');
    expect(select('Source').value).toBe('1');

    fireEvent.doubleClick(screen.getByText('FUJITSU fi-6130 (fujitsu)'));
    expect(onSelect).toHaveBeenLastCalledWith(expect.objectContaining({ scannerName: 'fujitsu:fi-6130' }));
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('scan-settings-backdrop'));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
