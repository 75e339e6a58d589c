import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider } from '../components/ToastProvider';
import { fakeSettings } from '../native/fakeHost';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import type { SettingsView } from '../native/types';
import { advance, installBridge } from '../test/helpers';
import { SettingsDialog, resetSettingsTabForTests, type SettingsDialogProps } from './SettingsDialog';
import { pollingFromInput, retentionFromInput, rxIntakeRuleActive } from './rules';

function setup(settings: FakeAnswer = fakeSettings(), extra: Record<string, FakeAnswer> = {}, props: Partial<SettingsDialogProps> = {}) {
  resetSettingsTabForTests();
  const bridge = installBridge({
    commands: {
      get_settings: settings,
      save_settings: null,
      set_close_to_tray: null,
      initialize_session: { ok: true },
      list_assignments: { results: {}, device_id: 'THIS-PC' },
      ...extra,
    },
    sidecar: {
      reload_config: null,
      get_startup_enabled: { enabled: true },
      set_startup_enabled: (p: { enabled: boolean }) => ({ enabled: p.enabled }),
      list_printers: { printers: [{ name: 'Front Desk', is_default: true }, { name: 'Back' }], default: 'Front Desk' },
    },
  });
  const all: SettingsDialogProps = {
    open: true,
    onClose: vi.fn(),
    currentTheme: 'light',
    onThemeChange: vi.fn(),
    onStartTour: vi.fn(),
    onOpenLogViewer: vi.fn(),
    onShowSetup: vi.fn(),
    ...props,
  };
  const view = (p: SettingsDialogProps) => (
    <ToastProvider>
      <SettingsDialog {...p} />
    </ToastProvider>
  );
  const r = render(view(all));
  return { bridge, props: all, rerender: (p: Partial<SettingsDialogProps>) => r.rerender(view({ ...all, ...p })) };
}

const tab = (name: string) => act(() => screen.getByRole('tab', { name }).click());
const saveButton = () => screen.getByRole('button', { name: 'Save' });

describe('settings input rules', () => {
  it.each([
    ['0', 5],
    ['', 5],
    ['-3', 1],
    ['120', 120],
    ['7', 7],
  ])('polling %j gives %i', (text, v) => expect(pollingFromInput(text)).toBe(v));

  it.each([
    ['0', 365],
    ['', 365],
    ['500', 365],
    ['-5', 1],
    ['30', 30],
  ])('retention %j gives %i', (text, v) => expect(retentionFromInput(text)).toBe(v));

  it.each([
    ['C:\\CRx\\RxIntake', true],
    ['C:\\CRx\\rxintake\\', true],
    ['/srv/crx/RXINTAKE/', true],
    ['C:\\CRx\\RxIntake2', false],
  ])('save path %j under Computer-Rx triggers the JPG rule: %j', (path, active) => {
    expect(rxIntakeRuleActive({ integration_enabled: true, integration_software: 'Computer-Rx', save_path: path })).toBe(active);
    expect(rxIntakeRuleActive({ integration_enabled: false, integration_software: 'Computer-Rx', save_path: path })).toBe(false);
  });
});

describe('SettingsDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ theme: 'light' }, 'Failed to load settings: Invalid settings response from sidecar'],
    [null, 'Failed to load settings: Invalid settings response from sidecar'],
    [reject('Sidecar not running'), 'Cannot connect to the Quorvel service. Please restart the app.'],
    [reject('config file unreadable: permission denied'), 'Failed to load settings: config file unreadable: permission denied'],
  ])('shows a failed load of %j as its own text', async (answer, text) => {
    setup(answer);
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });

  it('retries a failed load', async () => {
    const { bridge } = setup({ theme: 'light' });
    await advance(0);
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(/^Invalid settings response$/);
    bridge.commands.get_settings = fakeSettings();
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    await advance(0);
    expect(screen.getByText('Account Status')).toBeInTheDocument();
  });

  it('clamps the polling and retention fields as they are typed', async () => {
    setup();
    await advance(0);
    tab('Fax Options');
    await advance(0);
    const polling = screen.getByLabelText('Polling Frequency (minutes)');
    const retention = screen.getByLabelText('Server retention (days)');
    fireEvent.change(polling, { target: { value: '120' } });
    expect(polling).toHaveValue(120);
    fireEvent.change(polling, { target: { value: '-3' } });
    expect(polling).toHaveValue(1);
    fireEvent.change(retention, { target: { value: '500' } });
    expect(retention).toHaveValue(365);
    fireEvent.change(retention, { target: { value: '-5' } });
    expect(retention).toHaveValue(1);
    expect(saveButton()).toBeEnabled();
    // nothing on the service is deleted after this many days, so the help must not say so
    const help = retention.parentElement?.textContent ?? '';
    expect(help).toContain('Quorvel itself never deletes faxes from the service');
    expect(help).not.toMatch(/removed from/);
  });

  it('takes the chosen save folder, and shows why a folder was refused', async () => {
    let answer: FakeAnswer = reject('The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: /home/ann/Fax\uFFFD. Rename it or choose another.');
    setup(fakeSettings({ save_path: '/home/ann/Faxes' }), { select_save_folder: () => answer });
    await advance(0);
    tab('Fax Options');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    act(() => screen.getByRole('button', { name: 'Browse...' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: /home/ann/Fax\uFFFD. Rename it or choose another.');
    expect(screen.getByLabelText('Save Location')).toHaveValue('/home/ann/Faxes');
    expect(saveButton()).toBeDisabled();
    answer = { path: '/home/ann/Incoming' };
    act(() => screen.getByRole('button', { name: 'Browse...' }).click());
    await advance(0);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByLabelText('Save Location')).toHaveValue('/home/ann/Incoming');
  });

  it('switches an RxIntake folder under Computer-Rx to JPG and Caller ID + Date when the tab is shown', async () => {
    const { bridge } = setup(
      fakeSettings({ integration_enabled: true, integration_software: 'Computer-Rx', save_path: 'C:\\CRx\\RxIntake\\' }),
    );
    await advance(0);
    expect(saveButton()).toBeDisabled();
    tab('Fax Options');
    await advance(0);
    expect(screen.getByRole('button', { name: 'JPG' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'PDF' })).toBeDisabled();
    expect(screen.getByText('JPG is required when saving to an RxIntake folder with Computer-Rx enabled.')).toBeInTheDocument();
    expect(screen.getByLabelText('File Name Format')).toHaveValue('cid_date');
    act(() => saveButton().click());
    await advance(0);
    expect(bridge.callsOf('save_settings')[0].settings).toMatchObject({ download_method: 'JPG', file_name_format: 'cid_date' });
  });

  it('saves the whole record, then sets close-to-tray and the theme, then closes', async () => {
    const { bridge, props } = setup(fakeSettings());
    await advance(0);
    tab('General');
    act(() => screen.getByRole('switch', { name: 'Minimize to system tray' }).click());
    act(() => screen.getByRole('button', { name: 'dark Mode' }).click());
    act(() => saveButton().click());
    await advance(0);
    const sent = bridge.callsOf('save_settings')[0].settings as SettingsView & { liberty_api_key?: string };
    expect(sent).toMatchObject({ close_to_tray: true, theme: 'dark', polling_frequency: 5 });
    expect(sent).not.toHaveProperty('liberty_api_key');
    const order = bridge.calls.map((c) => c.name).filter((n) => n === 'save_settings' || n === 'set_close_to_tray');
    expect(order).toEqual(['save_settings', 'set_close_to_tray']);
    expect(bridge.callsOf('set_close_to_tray')).toEqual([{ enabled: true }]);
    expect(props.onThemeChange).toHaveBeenCalledWith('dark');
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['light', 'dark'],
    ['dark', 'light'],
  ] as const)('shows and keeps the theme in use (%s) when the stored one is %s', async (inUse, stored) => {
    // the header's switch changed the theme after it was last saved
    const { bridge, props } = setup(fakeSettings({ theme: stored }), {}, { currentTheme: inUse });
    await advance(0);
    tab('General');
    expect(screen.getByRole('button', { name: `${inUse} Mode` })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: `${stored} Mode` })).toHaveAttribute('aria-pressed', 'false');
    act(() => screen.getByRole('switch', { name: 'Desktop notifications' }).click());
    act(() => saveButton().click());
    await advance(0);
    expect(bridge.callsOf('save_settings')[0].settings).toMatchObject({ theme: inUse });
    expect(props.onThemeChange).not.toHaveBeenCalled();
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  describe('with a fax number ticked but not applied', () => {
    const list = { results: { '5552010101': { status: 'unregistered', owner: null } }, device_id: 'THIS-PC' };
    const tickAndSave = async (claim: FakeAnswer) => {
      const ctx = setup(fakeSettings({ validation_status: true }), { list_assignments: list, request_assignments: claim });
      await advance(0);
      tab('Fax Options');
      await advance(0);
      act(() => screen.getByTestId('assignment-5552010101').click());
      act(() => saveButton().click());
      await advance(0);
      return ctx;
    };

    it('claims it with Save before saving and closing', async () => {
      const { bridge, props } = await tickAndSave({ response: { results: { '5552010101': { status: 'allowed' } } } });
      expect(bridge.callsOf('request_assignments')).toEqual([{ numbers: ['5552010101'] }]);
      const order = bridge.calls.map((c) => c.name).filter((n) => n === 'request_assignments' || n === 'save_settings');
      expect(order).toEqual(['request_assignments', 'save_settings']);
      expect(props.onClose).toHaveBeenCalledTimes(1);
    });

    it('stays open on a claim that is denied, without saving', async () => {
      const { bridge, props } = await tickAndSave({
        response: { results: { '5552010101': { status: 'denied', owner: 'FRONT-DESK' } } },
      });
      expect(screen.getByRole('alert')).toHaveTextContent('Some numbers could not be claimed: (555) 201-0101 (owned by FRONT-DESK)');
      expect(bridge.callsOf('save_settings')).toEqual([]);
      expect(props.onClose).not.toHaveBeenCalled();
    });
  });

  it('shows a failed save as its own text and keeps the edits open', async () => {
    const { bridge, props } = setup(fakeSettings(), { save_settings: reject('failed to write /home/u/.config/device.json: disk full') });
    await advance(0);
    tab('General');
    act(() => screen.getByRole('button', { name: 'dark Mode' }).click());
    act(() => saveButton().click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to save settings: failed to write /home/u/.config/device.json: disk full',
    );
    expect(bridge.callsOf('set_close_to_tray')).toEqual([]);
    expect(props.onClose).not.toHaveBeenCalled();
    expect(props.onThemeChange).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'dark Mode' })).toHaveAttribute('aria-pressed', 'true');
    expect(saveButton()).toBeEnabled();
  });

  it('keeps the chosen tab between openings and reloads the record each time', async () => {
    const { bridge, rerender } = setup();
    await advance(0);
    tab('Advanced');
    rerender({ open: false });
    rerender({ open: true });
    await advance(0);
    expect(screen.getByRole('tab', { name: 'Advanced' })).toHaveAttribute('aria-selected', 'true');
    expect(bridge.callsOf('get_settings')).toHaveLength(2);
    tab('Account');
  });

  it('connects the account from the Account tab without marking the dialog changed', async () => {
    const { bridge } = setup(fakeSettings(), { initialize_session: { ok: false } });
    await advance(0);
    expect(screen.getByText('Not Configured')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Fax User (Domain)'), { target: { value: '201@pharmacy.test' } });
    const token = screen.getByLabelText('Authentication Token');
    fireEvent.change(token, { target: { value: 'x1-2345 678 90123' } });
    expect(token).toHaveValue('12345-67890');
    act(() => screen.getByRole('button', { name: 'Connect' }).click());
    await advance(0);
    expect(bridge.callsOf('initialize_session')).toEqual([{ domain: '201@pharmacy.test', token: '12345-67890' }]);
    expect(screen.getByRole('alert')).toHaveTextContent('Connection failed. Check your credentials.');
    bridge.commands.initialize_session = { ok: true };
    act(() => screen.getByRole('button', { name: 'Connect' }).click());
    await advance(0);
    expect(screen.getByRole('status')).toHaveTextContent('Account connected successfully!');
    expect(token).toHaveValue('');
    expect(saveButton()).toBeDisabled();
  });

  it('picks the default printer for an empty printer name', async () => {
    const { bridge } = setup(fakeSettings({ print_faxes: true }));
    await advance(0);
    tab('Fax Options');
    await advance(0);
    expect(screen.getByLabelText('Printer')).toHaveValue('Front Desk');
    expect(screen.getByRole('option', { name: 'Front Desk (default)' })).toBeInTheDocument();
    act(() => saveButton().click());
    await advance(0);
    expect(bridge.callsOf('save_settings')[0].settings.printer_name).toBe('Front Desk');
  });

  it('lets the printer be typed when the printers cannot be listed', async () => {
    const { bridge } = setup(fakeSettings({ print_faxes: true }));
    bridge.sidecar.list_printers = reject('Sidecar not running');
    await advance(0);
    tab('Fax Options');
    await advance(0);
    expect(screen.getByPlaceholderText('Type printer name')).toBeInTheDocument();
    expect(screen.getByText('Could not enumerate printers. Type a name manually.')).toBeInTheDocument();
  });

  it('flips start-at-login at once and shows the state the sidecar reports', async () => {
    const { bridge } = setup();
    await advance(0);
    tab('Advanced');
    await advance(0);
    const toggle = screen.getByRole('switch', { name: 'Start at login' });
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    act(() => toggle.click());
    await advance(0);
    expect(bridge.sidecarCalls('set_startup_enabled')).toEqual([{ enabled: false }]);
    expect(screen.getByRole('switch', { name: 'Start at login' })).toHaveAttribute('aria-checked', 'false');
    expect(saveButton()).toBeDisabled();
  });

  it('runs the notification self-test in four steps', async () => {
    setup();
    await advance(0);
    tab('Advanced');
    act(() => screen.getByRole('button', { name: 'Test Notifications' }).click());
    expect(screen.getByRole('button', { name: 'Testing (1/4)...' })).toBeDisabled();
    await advance(3600);
    expect(screen.getByRole('button', { name: 'Testing (4/4)...' })).toBeInTheDocument();
    expect(screen.getByText('Self-test: Bearer token expires in 30 minutes')).toBeInTheDocument();
    await advance(1400);
    expect(screen.getByRole('button', { name: 'Test Notifications' })).toBeEnabled();
  });

  it('closes from Cancel, the close button and the backdrop', async () => {
    const { props } = setup();
    await advance(0);
    act(() => screen.getByRole('button', { name: 'Cancel' }).click());
    act(() => screen.getByRole('button', { name: 'Close settings' }).click());
    fireEvent.click(screen.getByTestId('settings-backdrop'));
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });
});
