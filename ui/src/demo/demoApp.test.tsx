// The demo played on the real window: the mock answers, the app's own panels react.
import { act, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { fakeSettings } from '../native/fakeHost';
import { advance, installBridge } from '../test/helpers';
import { renderLayout } from '../test/renderLayout';
import { demoRuntime } from './useDemoTour';

const tourTitle = () => document.querySelector('.driver-popover-title')?.textContent ?? null;
const step = () => Number(document.querySelector('.driver-popover-progress-text')?.textContent?.split(' of ')[0] ?? 0);
const nextButton = () => document.querySelector<HTMLButtonElement>('.qv-tour-popover .driver-popover-next-btn')!;
const anchorEl = (id: string) => document.querySelector<HTMLElement>(`[data-tour-id="${id}"]`);

async function next() {
  act(() => nextButton().click());
  await advance(600);
}

// The demo's script and mock backend are fetched on first use; have them in before the fake clock
// is driven.
beforeAll(async () => {
  await demoRuntime.load();
  await import('./mockBackend');
});
beforeEach(() => {
  vi.useFakeTimers();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

// A long script of fake time: on a machine busy with native builds it needs more than 5 s.
it('plays the demo on the real panels: opens a fax, receives one, fills the recipient, uses the address book and sends', async () => {
  renderLayout();
  await advance(600);
  act(() => screen.getByRole('button', { name: 'Try Demo' }).click());
  await advance(1200);
  expect(screen.getByText('Demo Mode')).toBeInTheDocument();
  expect(tourTitle()).toBe('Welcome to Quorvel');
  const history = anchorEl('fax-history-panel')!;

  await next();
  expect(tourTitle()).toBe('Connected to the Cloud');
  // The imitated poll of this step makes the history load the demo faxes.
  await advance(3000);
  expect(history.querySelectorAll('[role="button"]')).toHaveLength(5);
  while (step() < 6) await next();
  const firstRow = history.querySelector<HTMLElement>('[role="button"]')!;
  expect(firstRow).toHaveClass('qv-demo-flash');
  act(() => firstRow.click());
  await advance(1000);
  expect(tourTitle()).toBe('Fax Viewer');
  expect(anchorEl('fax-detail-dialog')).not.toBeNull();

  await next();
  await next();
  expect(tourTitle()).toBe('Incoming Fax!');
  await advance(1500);
  expect(anchorEl('fax-detail-dialog')).toBeNull();
  const rows = history.querySelectorAll('[role="button"]');
  expect(rows).toHaveLength(6);
  expect(rows[0]).toHaveTextContent('(555) 555-0201');

  await next();
  await next();
  expect(tourTitle()).toBe('Enter the Recipient');
  await advance(3000);
  const recipient = anchorEl('send-fax-recipient')!;
  expect(['Area', 'Prefix', 'Number'].map((p) => (within(recipient).getByPlaceholderText(p) as HTMLInputElement).value)).toEqual([
    '555',
    '555',
    '0201',
  ]);

  await next();
  expect(tourTitle()).toBe('Address Book');
  act(() => anchorEl('send-fax-address-book')!.click());
  await advance(1500);
  expect(tourTitle()).toBe('Your Contacts');
  expect(anchorEl('address-book-dialog')).not.toBeNull();

  await next();
  await advance(500);
  expect(anchorEl('address-book-dialog')).toBeNull();
  await next();
  await advance(500);
  const cover = anchorEl('send-fax-cover-sheet')!.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
  expect(cover.checked).toBe(true);

  while (step() < 18) await next();
  expect(tourTitle()).toBe('Send!');
  await advance(1000);
  expect(anchorEl('send-fax-panel')).toHaveTextContent(/Fax to .*555.*0201 sent successfully!/);
  while (step() < 22) await next();
  await next();
  expect(tourTitle()).toBeNull();
}, 30_000);

// Entering the demo from a page that is already connected to its backend.
it('reloads the panels from the mock backend when the demo starts on a ready page', async () => {
  // Ready, but no account yet: the real backend has no fax lines to offer.
  installBridge({
    commands: {
      sidecar_is_ready: true,
      get_settings: fakeSettings(),
      get_app_state: { validation_status: false, has_bearer_token: false, all_fax_numbers: [] },
      get_fax_history: { faxes: [], total: 0, page: 1 },
    },
    sidecar: { get_contacts: { contacts: [] } },
  });
  renderLayout();
  await advance(0);
  await advance(1000);
  const callerId = () => document.querySelector<HTMLSelectElement>('select[data-tour-id="send-fax-caller-id"]')!;
  expect([...callerId().options].map((o) => o.text)).toEqual(['No numbers available']);

  act(() => screen.getByRole('button', { name: 'Try Demo' }).click());
  await advance(1000);
  expect(screen.getByText('Demo Mode')).toBeInTheDocument();
  expect(callerId().options.length).toBeGreaterThan(0);
  expect([...callerId().options].map((o) => o.text)).not.toContain('No numbers available');
});
