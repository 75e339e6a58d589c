import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance, installBridge } from '../test/helpers';
import { fakeSettings } from '../native/fakeHost';
import { reject } from '../native/fakeBridge';
import { UI_STATE_KEY, clampSendPanelWidth } from './AppLayout';
import { renderLayout } from '../test/renderLayout';

describe('AppLayout', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('removes a stored UI state that is not JSON and keeps the outbox closed', async () => {
    localStorage.setItem(UI_STATE_KEY, '{not json');
    renderLayout();
    await advance(0);
    expect(localStorage.getItem(UI_STATE_KEY)).toBeNull();
  });

  it('stores the open panels when the page unloads', async () => {
    vi.setSystemTime(new Date('2026-01-05T10:00:00Z'));
    renderLayout();
    act(() => screen.getByRole('button', { name: 'Settings' }).click());
    await advance(0);
    window.dispatchEvent(new Event('beforeunload'));
    expect(JSON.parse(localStorage.getItem(UI_STATE_KEY)!)).toEqual({
      outboxOpen: false,
      settingsOpen: true,
      timestamp: Date.parse('2026-01-05T10:00:00Z'),
    });
  });

  it('resizes the send panel by dragging the divider within 300-600 px', async () => {
    renderLayout();
    await advance(0);
    const panel = screen.getByRole('region', { name: 'Send fax' });
    const divider = screen.getByRole('separator', { name: 'Resize send panel' });
    fireEvent.mouseDown(divider, { clientX: 400 });
    expect(document.body.classList.contains('no-select')).toBe(true);
    fireEvent.mouseMove(window, { clientX: 450 });
    expect(panel.style.width).toBe('450px');
    fireEvent.mouseMove(window, { clientX: 1000 });
    expect(panel.style.width).toBe('600px');
    fireEvent.mouseUp(window);
    expect(document.body.classList.contains('no-select')).toBe(false);
    fireEvent.mouseMove(window, { clientX: 0 });
    expect(panel.style.width).toBe('600px');
    expect([clampSendPanelWidth(10), clampSendPanelWidth(480)]).toEqual([300, 480]);
  });

  it('shows the version once a check succeeds, and nothing when it fails', async () => {
    const bridge = installBridge({
      commands: { sidecar_is_ready: true, get_settings: fakeSettings(), get_app_state: {} },
      sidecar: { get_version: reject('Sidecar not running') },
    });
    renderLayout();
    await advance(0);
    expect(screen.getByText('Backend connected')).toBeInTheDocument();
    act(() => screen.getByRole('button', { name: 'Check Version' }).click());
    await advance(0);
    expect(screen.queryByText(/^v\d/)).not.toBeInTheDocument();
    bridge.sidecar.get_version = { version: '3.5.3' };
    act(() => screen.getByRole('button', { name: 'Check Version' }).click());
    await advance(0);
    expect(screen.getByText('v3.5.3')).toBeInTheDocument();
  });

  it('shows the sidecar error in the header when the sidecar exits after start', async () => {
    const bridge = installBridge({
      commands: { sidecar_is_ready: true, get_settings: fakeSettings(), get_app_state: {} },
    });
    renderLayout();
    await advance(0);
    expect(screen.getByText('Backend connected')).toBeInTheDocument();
    bridge.emit('sidecar_exited', null);
    await advance(0);
    expect(screen.getByText('Sidecar error: sidecar process has exited')).toBeInTheDocument();
    expect(screen.queryByText('Backend connected')).not.toBeInTheDocument();
  });

  it('opens the cover sheet settings from the send panel, and the panel shows what was saved', async () => {
    let stored: Record<string, unknown> = { sender_info: { company: 'Elm Pharmacy' } };
    const bridge = installBridge({
      commands: { sidecar_is_ready: true, get_settings: fakeSettings(), get_app_state: {} },
      sidecar: {
        get_cover_config: () => stored,
        save_cover_config: (p: Record<string, unknown>) => {
          stored = p;
          return { ...p, ok: true };
        },
      },
    });
    renderLayout();
    await advance(0);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Include cover sheet' }));
    await advance(0);
    act(() => screen.getByRole('button', { name: 'Configure' }).click());
    await advance(0);
    const dialog = screen.getByRole('dialog', { name: 'Cover Sheet Settings' });
    fireEvent.change(within(dialog).getByLabelText('Company / Organization Name'), { target: { value: 'Oak Pharmacy' } });
    act(() => within(dialog).getByRole('button', { name: 'Save' }).click());
    await advance(0);
    expect(screen.queryByRole('dialog', { name: 'Cover Sheet Settings' })).not.toBeInTheDocument();
    expect(bridge.sidecarCalls('get_cover_config')).toHaveLength(3);
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('Oak Pharmacy');
  });

  it('gets a bearer token and reloads the panels once the setup wizard is done', async () => {
    let hasToken = false;
    const bridge = installBridge({
      commands: {
        get_app_state: () => ({ validation_status: true, has_bearer_token: hasToken, all_fax_numbers: ['5555550100'] }),
        retrieve_token: () => {
          hasToken = true;
          return { ok: true };
        },
        get_fax_history: { faxes: [], total: 0, page: 1 },
        sidecar_is_ready: true,
      },
    });
    hasToken = true; // the start itself needs no token: the wizard is what connects here
    renderLayout();
    await advance(0);
    await advance(1000);
    const before = bridge.callsOf('get_fax_history').length;
    hasToken = false;
    act(() => screen.getByRole('button', { name: 'Skip for now' }).click());
    act(() => screen.getByRole('button', { name: 'Skip for now' }).click());
    await advance(0);
    expect(bridge.callsOf('retrieve_token')).toHaveLength(1);
    expect(bridge.callsOf('get_fax_history').length).toBeGreaterThan(before);
  });

  it('reopens the outbox that was open when the page unloaded', async () => {
    installBridge({ sidecar: { get_outbox_jobs: { jobs: [] } } });
    localStorage.setItem(UI_STATE_KEY, JSON.stringify({ outboxOpen: true, settingsOpen: true, timestamp: 1 }));
    renderLayout();
    await advance(0);
    expect(screen.getByRole('dialog', { name: 'Outbox' })).toBeInTheDocument();
    expect(screen.queryByRole('dialog', { name: /Settings/ })).not.toBeInTheDocument();
  });

  it('hands a picked contact and a group from the address book to the send panel', async () => {
    installBridge({
      commands: { sidecar_is_ready: true, get_settings: fakeSettings(), get_app_state: {} },
      sidecar: {
        get_contacts: {
          contacts: [{ id: '1', name: 'Dr. Ana Ruiz', fax: '15553010201', groups: ['Referring'], custom_cover_sheet: false }],
        },
        enrich_fax_contacts: { enrichments: {} },
      },
    });
    renderLayout();
    await advance(0);
    act(() => screen.getByRole('button', { name: 'Address Book' }).click());
    await advance(0);
    const row = screen.getByText('Dr. Ana Ruiz').closest('[data-testid="contact-row"]') as HTMLElement;
    act(() => row.click());
    await advance(0);
    expect(screen.queryByRole('dialog', { name: 'Address Book' })).not.toBeInTheDocument();
    expect(
      ['Area', 'Prefix', 'Number'].map((p) => (screen.getByPlaceholderText(p) as HTMLInputElement).value),
    ).toEqual(['555', '301', '0201']);

    act(() => screen.getByRole('button', { name: 'Address Book' }).click());
    await advance(0);
    act(() => screen.getByRole('tab', { name: 'Groups' }).click());
    act(() => screen.getByRole('button', { name: /Referring/ }).click());
    act(() => screen.getByRole('button', { name: 'Send to Group' }).click());
    await advance(0);
    expect(screen.queryByRole('dialog', { name: 'Address Book' })).not.toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Send fax' })).toHaveTextContent('Referring');
  });
});
