import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { fakeSettings } from '../native/fakeHost';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import type { SettingsView } from '../native/types';
import { SettingsDialog, resetSettingsTabForTests } from '../settings/SettingsDialog';
import { advance, deferred, installBridge } from '../test/helpers';
import { IntegrationsTab } from './IntegrationsTab';
import { INTEGRATION_ACK_KEY, mergeAllowedIps, pickWinRxPath, portFromInput } from './rules';

let current: SettingsView;
let apiKey: string;

function Harness({ initial }: { initial: SettingsView }) {
  const [settings, setSettings] = useState(initial);
  const [key, setKey] = useState('');
  current = settings;
  apiKey = key;
  return (
    <IntegrationsTab
      settings={settings}
      update={(k, v) => setSettings((s) => ({ ...s, [k]: v }))}
      libertyApiKey={key}
      onApiKeyChange={setKey}
    />
  );
}

function setup(overrides: Partial<SettingsView> = {}, sidecar: Record<string, FakeAnswer> = {}, commands: Record<string, FakeAnswer> = {}) {
  const bridge = installBridge({
    commands,
    sidecar: { liberty_get_status: { running: false, jobs: [] }, ...sidecar },
  });
  render(<Harness initial={fakeSettings(overrides)} />);
  return bridge;
}

const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await advance();
};
const integrationSwitch = () => screen.getByRole('switch', { name: 'Enable pharmacy integration' });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('integration rules', () => {
  it.each([
    [[], null],
    [[{ path: 'C:\\A', confirmed: false }, { path: 'C:\\B', confirmed: true }], 'C:\\B'],
    [[{ path: 'C:\\A', confirmed: false }, { path: 'C:\\B', confirmed: false }], 'C:\\A'],
  ])('WinRx candidates %j pick %j', (candidates, path) => expect(pickWinRxPath(candidates)).toBe(path));

  it.each([
    ['', 18761],
    ['0', 18761],
    ['abc', 18761],
    ['80', 80],
    ['70000', 70000],
  ])('port %j gives %i', (text, port) => expect(portFromInput(text)).toBe(port));

  it('merges detected servers into the typed addresses without blanks or repeats', () => {
    expect(mergeAllowedIps('10.0.0.5, ,10.0.0.6', ['10.0.0.6', '10.0.0.7'])).toBe('10.0.0.5, 10.0.0.6, 10.0.0.7');
    expect(mergeAllowedIps('', ['10.0.0.7', '10.0.0.7'])).toBe('10.0.0.7');
  });
});

describe('IntegrationsTab', () => {
  it('asks the disclaimer once, and only when switching on', async () => {
    setup();
    fireEvent.click(integrationSwitch());
    const dialog = screen.getByRole('dialog', { name: 'Integration Disclaimer' });
    expect(integrationSwitch()).toHaveAttribute('aria-checked', 'false');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(integrationSwitch());
    fireEvent.click(screen.getByTestId('disclaimer-backdrop'));
    expect(current.integration_enabled).toBe(false);
    expect(localStorage.getItem(INTEGRATION_ACK_KEY)).toBeNull();

    fireEvent.click(integrationSwitch());
    fireEvent.click(screen.getByRole('button', { name: 'I Understand' }));
    expect(localStorage.getItem(INTEGRATION_ACK_KEY)).toBe('true');
    expect(current.integration_enabled).toBe(true);

    fireEvent.click(integrationSwitch());
    expect(current.integration_enabled).toBe(false);
    fireEvent.click(integrationSwitch());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(current.integration_enabled).toBe(true);
  });

  it('hides the software blocks when off but keeps the listener section', () => {
    setup({ integration_enabled: false, integration_software: 'Computer-Rx', winrx_path: 'C:\\WinRx' });
    expect(screen.queryByLabelText('WinRx Path')).toBeNull();
    expect(screen.getByRole('switch', { name: 'Liberty Rx local listener' })).toBeInTheDocument();
  });

  it.each([
    [{ found: true, candidates: [{ path: 'D:\\Old', confirmed: false }, { path: 'C:\\WinRx', confirmed: true }] }, 'C:\\WinRx'],
    [{ found: false, candidates: [{ path: 'D:\\Old', confirmed: true }] }, 'typed'],
    [{ found: true, candidates: [] }, 'typed'],
    [reject('boom'), 'typed'],
  ])('auto-detects the WinRx folder from %j', async (answer, path) => {
    setup({ integration_enabled: true, integration_software: 'Computer-Rx', winrx_path: 'typed' }, { detect_winrx_path: answer });
    await click('Auto-detect');
    expect(current.winrx_path).toBe(path);
  });

  it('offers a mounted share as the example WinRx folder', () => {
    setup({ integration_enabled: true, integration_software: 'Computer-Rx', winrx_path: '' });
    expect(screen.getByLabelText('WinRx Path')).toHaveAttribute('placeholder', '/mnt/winrx');
  });

  it.each([
    [{ path: 'E:\\CRx\\WinRx' }, 'E:\\CRx\\WinRx', null],
    [{ path: null }, 'typed', null], // cancelled
    [null, 'typed', null],
    [reject('The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: Rezept\uFFFD.pdf. Rename it or choose another.'), 'typed', 'The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: Rezept\uFFFD.pdf. Rename it or choose another.'],
  ])('browses for the WinRx folder (%j)', async (answer, path, refusal) => {
    setup({ integration_enabled: true, integration_software: 'Computer-Rx', winrx_path: 'typed' }, {}, { select_folder: answer });
    await click('Browse...');
    expect(current.winrx_path).toBe(path);
    if (refusal) expect(screen.getByRole('alert')).toHaveTextContent(refusal);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps only digits in the NPI and the API key, and shows the stored key as saved', () => {
    setup({ integration_enabled: true, integration_software: 'LibertyRx', liberty_api_key_configured: true, liberty_npi: '' });
    expect(screen.getByText('Incomplete')).toBeInTheDocument();
    expect(screen.getByText('— saved ✓')).toBeInTheDocument();
    const key = screen.getByLabelText(/API Key/);
    expect(key).toHaveAttribute('placeholder', 'Leave blank to keep current');

    fireEvent.change(screen.getByLabelText('Pharmacy NPI (10 digits)'), { target: { value: 'ab12-34 567890123' } });
    expect(current.liberty_npi).toBe('1234567890');
    fireEvent.change(key, { target: { value: '12a345678' } });
    expect(apiKey).toBe('1234567');
    expect(screen.queryByText('— saved ✓')).toBeNull();
    expect(screen.getByText('Configured')).toBeInTheDocument();
  });

  it('edits the port and merges detected Liberty servers into the allowed addresses', async () => {
    setup(
      { libertyrx_enabled: true, libertyrx_allowed_ips: '10.0.0.5, ,10.0.0.6' },
      { detect_liberty_server: { found: true, servers: [{ hostname: 'a', ip: '10.0.0.6' }, { hostname: 'b', ip: '10.0.0.7' }] } },
    );
    const port = screen.getByLabelText('Listener Port');
    fireEvent.change(port, { target: { value: '' } });
    expect(current.libertyrx_port).toBe(18761);
    fireEvent.change(port, { target: { value: '80' } });
    expect(current.libertyrx_port).toBe(80);
    await click('Auto-detect');
    expect(current.libertyrx_allowed_ips).toBe('10.0.0.5, 10.0.0.6, 10.0.0.7');
  });
});

describe('firewall control', () => {
  it.each([
    [{ ok: true, elevation_required: false }, 'Configured', 'Firewall rule configured', 3000],
    [
      { ok: true, elevation_required: false, message: 'No firewall is active on this system; port 19000 needs no rule' },
      'Configured',
      'No firewall is active on this system; port 19000 needs no rule',
      3000,
    ],
    [{ ok: false, elevation_required: false, error: 'netsh failed' }, 'Allow in Firewall', 'netsh failed', 5000],
    [{ ok: false, elevation_required: false }, 'Allow in Firewall', 'Failed to configure firewall', 5000],
    [reject('secret detail'), 'Allow in Firewall', 'Firewall configuration failed', 5000],
  ])('answer %j shows %j / %j, then idles after %i ms', async (answer, button, message, idleMs) => {
    const bridge = setup({ libertyrx_enabled: true, libertyrx_port: 19000 }, { ensure_firewall_rule: answer });
    await click('Allow in Firewall');
    expect(bridge.sidecarCalls('ensure_firewall_rule')).toEqual([{ port: 19000 }]);
    expect(screen.getByRole('button', { name: button })).toBeInTheDocument();
    expect(screen.getByText(message)).toBeInTheDocument();
    await advance(idleMs - 1);
    expect(screen.getByText(message)).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByText(message)).toBeNull();
    expect(screen.getByRole('button', { name: 'Allow in Firewall' })).toBeInTheDocument();
  });

  it('shows the working state, then asks for admin rights until the next click', async () => {
    const answer = deferred<unknown>();
    const bridge = setup({ libertyrx_enabled: true }, {
      ensure_firewall_rule: () => answer.promise,
      elevate_firewall_rule: { ok: true, elevation_required: false },
    });
    await click('Allow in Firewall');
    expect(screen.getByRole('button', { name: 'Configuring...' })).toBeDisabled();
    answer.resolve({ ok: false, elevation_required: true });
    await advance();
    await advance(60_000);
    expect(screen.getByText('Admin privileges required')).toBeInTheDocument();
    await click('Retry as Admin');
    expect(bridge.sidecarCalls('elevate_firewall_rule')).toEqual([{ port: 18761 }]);
    expect(screen.getByText('Firewall rule configured')).toBeInTheDocument();
  });
});

describe('LibertyListenerPanel', () => {
  it('reads the status once and shows the recent jobs, ten at most', async () => {
    const jobs = Array.from({ length: 12 }, (_, i) => ({ id: `j${i}`, to_number: `55500000${10 + i}`, status: ['success', 'error', 'queued'][i % 3] }));
    const bridge = setup({ libertyrx_enabled: true }, { liberty_get_status: { running: true, jobs } });
    expect(screen.getByText('Checking listener status...')).toBeInTheDocument();
    await advance();
    expect(screen.getByText('Listener Running')).toBeInTheDocument();
    const rows = within(screen.getByRole('list', { name: 'Recent jobs' })).getAllByRole('listitem');
    expect(rows).toHaveLength(10);
    expect(within(rows[0]).getByText('success')).toHaveClass('text-success');
    expect(within(rows[1]).getByText('error')).toHaveClass('text-error');
    expect(within(rows[2]).getByText('queued')).toHaveClass('text-blue-700');
    await advance(60_000);
    expect(bridge.sidecarCalls('liberty_get_status')).toHaveLength(1);
  });

  it('counts a failed status read as stopped', async () => {
    setup({ libertyrx_enabled: true }, { liberty_get_status: reject('Sidecar not running') });
    await advance();
    expect(screen.getByText('Listener Stopped')).toBeInTheDocument();
    expect(screen.queryByText('Recent jobs:')).toBeNull();
  });

  it('starts the listener, disables both buttons meanwhile and shows the new state', async () => {
    let running = false;
    const started = deferred<unknown>();
    const bridge = setup({ libertyrx_enabled: true }, {
      liberty_get_status: () => ({ running, jobs: [] }),
      liberty_start_listener: () => started.promise.then(() => (running = true)),
      liberty_stop_listener: reject('not running'),
      liberty_fetch_vendor_auth: reject('offline'),
    });
    await advance();
    await click('Start');
    expect(screen.getByRole('button', { name: '...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Refresh Vendor Auth' })).toBeDisabled();
    started.resolve(null);
    await advance();
    expect(screen.getByText('Listener Running')).toBeInTheDocument();

    await click('Stop');
    expect(bridge.sidecarCalls('liberty_stop_listener')).toHaveLength(1);
    expect(screen.getByText('Listener Running')).toBeInTheDocument();
    await click('Refresh Vendor Auth');
    expect(bridge.sidecarCalls('liberty_fetch_vendor_auth')).toHaveLength(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('Integrations tab in the settings dialog', () => {
  it('saves hidden software fields unchanged and the typed key as liberty_api_key', async () => {
    resetSettingsTabForTests();
    const bridge = installBridge({
      commands: {
        get_settings: fakeSettings({ integration_enabled: true, integration_software: 'LibertyRx', winrx_path: 'C:\\WinRx', liberty_npi: '1234567890' }),
        save_settings: null,
        set_close_to_tray: null,
      },
      sidecar: { reload_config: null, liberty_get_status: { running: false, jobs: [] } },
    });
    localStorage.setItem(INTEGRATION_ACK_KEY, 'true');
    render(
      <ToastProvider>
        <SettingsDialog open onClose={vi.fn()} currentTheme="light" onThemeChange={vi.fn()} onStartTour={vi.fn()} onOpenLogViewer={vi.fn()} />
      </ToastProvider>,
    );
    await advance();
    act(() => screen.getByRole('tab', { name: 'Integrations' }).click());
    fireEvent.change(screen.getByLabelText(/API Key/), { target: { value: '7654321' } });
    fireEvent.click(integrationSwitch());
    await click('Save');
    const [{ settings }] = bridge.callsOf('save_settings');
    expect(settings).toMatchObject({
      integration_enabled: false,
      integration_software: 'LibertyRx',
      winrx_path: 'C:\\WinRx',
      liberty_npi: '1234567890',
      liberty_api_key: '7654321',
    });
  });
});
