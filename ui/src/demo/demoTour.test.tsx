import { act, render, renderHook, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance } from '../test/helpers';
import { getMockResponse } from './mockBackend';
import { FLASH_CLASS, setInputValue, typeText, waitForElement } from './demoPage';
import { demoTourSteps } from './demoTour';
import { demoRuntime, KIOSK_RESTART_MS, useDemoTour } from './useDemoTour';

const tourTitle = () => document.querySelector('.driver-popover-title')?.textContent ?? null;
const tourProgress = () => document.querySelector('.driver-popover-progress-text')?.textContent ?? null;
const popoverButton = (kind: 'next' | 'prev' | 'close') =>
  document.querySelector<HTMLButtonElement>(`.qv-tour-popover .driver-popover-${kind}-btn`);
const shown = (el: HTMLElement | null) => el !== null && el.style.display !== 'none';
const stepNumber = () => Number(tourProgress()?.split(' of ')[0] ?? 0);
const key = (init: KeyboardEventInit) => {
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    document.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, ...init }));
  });
};

/** A window with every anchor the demo points at; the history row opens a detail dialog. */
function mountWindow() {
  const root = document.createElement('div');
  root.id = 'fixture';
  root.innerHTML = `
    <button data-tour-id="header-theme-toggle">theme</button>
    <button data-tour-id="header-outbox">outbox</button>
    <button data-tour-id="header-settings">settings</button>
    <div data-tour-id="send-fax-panel">
      <div data-tour-id="send-fax-recipient">
        <input placeholder="Area"><input placeholder="Prefix"><input placeholder="Number">
        <button data-tour-id="send-fax-address-book">book</button>
      </div>
      <select data-tour-id="send-fax-caller-id"></select>
      <div data-tour-id="send-fax-cover-sheet"><label><input type="checkbox"> Include cover sheet</label></div>
      <div data-tour-id="send-fax-attachments"></div>
      <div data-tour-id="send-fax-preview"></div>
      <div data-tour-id="send-fax-actions"></div>
    </div>
    <div data-tour-id="fax-history-panel">
      <div data-tour-id="fax-history-filter"></div>
      <div data-tour-id="fax-history-search"></div>
      <div role="button" id="first-row">first fax</div>
    </div>
    <div data-tour-id="status-bar"></div>`;
  document.body.appendChild(root);
  const openDialog = () => {
    const d = document.createElement('div');
    d.setAttribute('data-tour-id', 'fax-detail-dialog');
    d.innerHTML = '<div class="border-b"><h2>Fax Details</h2><button>×</button></div><div data-tour-id="fax-detail-actions"></div>';
    d.querySelector('button')!.addEventListener('click', () => d.remove());
    root.appendChild(d);
  };
  root.querySelector('#first-row')!.addEventListener('click', openDialog);
  return { root, openDialog };
}

function busEvents() {
  const seen: { event: string; data: any; at: number }[] = [];
  const listener = (e: Event) => {
    const d = (e as CustomEvent).detail;
    seen.push({ event: d.event, data: d.data, at: Date.now() });
  };
  window.addEventListener('mock-sidecar-event', listener);
  return { seen, stop: () => window.removeEventListener('mock-sidecar-event', listener) };
}

async function next() {
  act(() => popoverButton('next')!.click());
  await advance(500);
}

/** Clicks Next (or satisfies a click step) until step n shows. */
async function goTo(n: number, win: ReturnType<typeof mountWindow>) {
  for (let guard = 0; stepNumber() < n; guard++) {
    if (guard > 40) throw new Error(`stuck on step ${stepNumber()} on the way to ${n}`);
    if (shown(popoverButton('next'))) await next();
    else if (stepNumber() === 6) {
      act(() => (document.querySelector('#first-row') as HTMLElement).click());
      await advance(500);
    } else {
      const dialog = document.createElement('div');
      dialog.setAttribute('data-tour-id', 'address-book-dialog');
      dialog.innerHTML = '<button>×</button>';
      dialog.querySelector('button')!.addEventListener('click', () => dialog.remove());
      act(() => win.root.appendChild(dialog));
      await advance(500);
    }
  }
}

// The demo's script is fetched on first use; have it in before the fake clock is driven.
beforeAll(async () => {
  await demoRuntime.load();
});
let win: ReturnType<typeof mountWindow>;
beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  win = mountWindow();
});
afterEach(() => {
  win.root.remove();
  vi.useRealTimers();
});

async function startDemo(kioskLoop = false) {
  const hook = renderHook((props: { kioskLoop: boolean }) => useDemoTour(props), { initialProps: { kioskLoop } });
  act(() => hook.result.current.startDemo());
  await advance(500);
  return hook;
}

describe('page helpers', () => {
  it('types one more character per step after emptying the field', async () => {
    const input = document.createElement('input');
    input.value = 'old';
    const values: string[] = [];
    input.addEventListener('input', () => values.push(input.value));
    let done = false;
    void typeText(input, '555', 120).then(() => (done = true));
    expect(values).toEqual(['']);
    await advance(360);
    expect(values).toEqual(['', '5', '55', '555']);
    expect(done).toBe(false);
    await advance(120);
    expect(done).toBe(true);
  });

  it("writes a value that a React controlled input takes as the user's edit", () => {
    function Field() {
      const [v, setV] = useState('');
      return <input aria-label="f" value={v} onChange={(e) => setV(e.target.value.toUpperCase())} />;
    }
    render(<Field />);
    act(() => setInputValue(screen.getByLabelText('f') as HTMLInputElement, 'abc'));
    expect(screen.getByLabelText('f')).toHaveValue('ABC');
  });

  it('waits for an element to appear, and gives up after the limit', async () => {
    let found: Element | null | undefined;
    void waitForElement('#late', 8000).then((e) => (found = e));
    await advance(3000);
    expect(found).toBeUndefined();
    const late = document.createElement('p');
    late.id = 'late';
    document.body.appendChild(late);
    await advance(0);
    expect(found).toBe(late);
    late.remove();

    found = undefined;
    void waitForElement('#never', 8000).then((e) => (found = e));
    await advance(7999);
    expect(found).toBeUndefined();
    await advance(1);
    expect(found).toBeNull();
  });
});

describe('interactive demo', () => {
  it('opens on a welcome step of 22 and imitates the connection on step 2', async () => {
    await startDemo();
    expect(tourTitle()).toBe('Welcome to Quorvel');
    expect(tourProgress()).toBe('1 of 22');
    expect(shown(popoverButton('close'))).toBe(true);
    const bus = busEvents();
    await next();
    expect(tourTitle()).toBe('Connected to the Cloud');
    await advance(2300);
    const t0 = bus.seen[0].at;
    expect(bus.seen.map((e) => [e.event, e.at - t0])).toEqual([
      ['token_refreshed', 0],
      ['receiver_poll_started', 800],
      ['receiver_pass_complete', 2300],
    ]);
    expect(Date.parse(bus.seen[0].data.bearer_token_expires) - t0).toBe(3_600_000);
    expect(bus.seen[2].data).toEqual({ processed: 0, timestamp: new Date(bus.seen[2].at).toISOString() });
    bus.stop();
  });

  it('waits on step 6 for a click on a pulsing fax row, with Next hidden', async () => {
    await startDemo();
    await goTo(6, win);
    const row = document.querySelector('#first-row')!;
    expect(row).toHaveClass(FLASH_CLASS);
    expect(shown(popoverButton('next'))).toBe(false);
    expect(shown(popoverButton('prev'))).toBe(true);
    await advance(5000);
    expect(stepNumber()).toBe(6);
    act(() => (row as HTMLElement).click());
    await advance(500);
    expect(tourTitle()).toBe('Fax Viewer');
    expect(row).not.toHaveClass(FLASH_CLASS);
  });

  it('moves on from step 6 by itself after 8 s, and at once when the dialog is already open', async () => {
    await startDemo();
    await goTo(6, win);
    await advance(7000);
    expect(stepNumber()).toBe(6);
    await advance(1500);
    expect(tourTitle()).toBe('Fax Viewer');
    // Without the dialog the viewer step has nothing to point at and stands in the middle.
    expect(document.querySelector('.driver-active-element')?.id).toBe('driver-dummy-element');

    act(() => popoverButton('prev')!.click());
    await advance(500);
    act(() => popoverButton('prev')!.click());
    await advance(500);
    win.openDialog();
    await next();
    await advance(500);
    expect(tourTitle()).toBe('Fax Viewer');
  });

  it('closes the fax viewer on step 9 and puts the live fax on top 600 ms later', async () => {
    await startDemo();
    await goTo(8, win);
    const close = document.querySelector('[data-tour-id="fax-detail-dialog"] .border-b button')!;
    let closedAt = -1;
    close.addEventListener('click', () => (closedAt = Date.now()));
    const bus = busEvents();
    await next();
    expect(tourTitle()).toBe('Incoming Fax!');
    expect(document.querySelector('.driver-popover-description')!.innerHTML).toContain('<strong>Dr. Maria Chen</strong>');
    expect(document.querySelector('[data-tour-id="fax-detail-dialog"]')).toBeNull();
    await advance(1000);
    const history = getMockResponse('get_fax_history', { page: 1 }) as { faxes: { id: string; date: string }[] };
    expect(history.faxes.map((f) => f.id).slice(0, 2)).toEqual(['demo-live-001', 'demo-001']);
    expect(bus.seen).toHaveLength(1);
    expect(bus.seen[0]).toMatchObject({
      event: 'fax_received',
      data: { id: 'demo-live-001', from: '(555) 555-0201', pages: 2, timestamp: history.faxes[0].date },
    });
    expect(bus.seen[0].at - closedAt).toBe(600);
    bus.stop();
  });

  it('types the recipient one digit at a time, ticks the cover sheet and imitates scan and send', async () => {
    await startDemo();
    await goTo(10, win);
    const typed: [string, string, number][] = [];
    for (const p of ['Area', 'Prefix', 'Number']) {
      const input = document.querySelector<HTMLInputElement>(`input[placeholder="${p}"]`)!;
      input.addEventListener('input', () => typed.push([p, input.value, Date.now()]));
    }
    await next();
    await advance(3000);
    const t0 = typed[0][2];
    expect(typed.map(([p, v, at]) => [p, v, at - t0])).toEqual([
      ['Area', '', 0],
      ['Area', '5', 120],
      ['Area', '55', 240],
      ['Area', '555', 360],
      ['Prefix', '', 680],
      ['Prefix', '5', 800],
      ['Prefix', '55', 920],
      ['Prefix', '555', 1040],
      ['Number', '', 1360],
      ['Number', '0', 1480],
      ['Number', '02', 1600],
      ['Number', '020', 1720],
      ['Number', '0201', 1840],
    ]);

    await goTo(14, win);
    await advance(300);
    expect(document.querySelector('[data-tour-id="address-book-dialog"]')).toBeNull();
    const bus = busEvents();
    const box = document.querySelector<HTMLInputElement>('[data-tour-id="send-fax-cover-sheet"] input')!;
    await next();
    await advance(300);
    expect(box.checked).toBe(true);
    await next();
    await advance(600);
    await next();
    await next();
    await advance(800);
    expect(bus.seen.map((e) => [e.event, e.data])).toEqual([
      ['scan_complete', { files: ['/home/demo/Faxes/prior_authorization_form.pdf'], page_count: 2 }],
      ['send_complete', { recipient: '15555550201', ok: true }],
    ]);
    bus.stop();
  });

  it('skips what it cannot find without stopping', async () => {
    win.root.querySelector('[data-tour-id="send-fax-recipient"]')!.remove();
    win.root.querySelector('[data-tour-id="send-fax-cover-sheet"]')!.remove();
    await startDemo();
    await goTo(9, win); // no dialog open: nothing to close
    await goTo(16, win);
    await advance(2000);
    expect(tourTitle()).toBe('Attach Documents');
  });

  it('ends for good on the close button outside kiosk mode', async () => {
    await startDemo();
    await next();
    act(() => popoverButton('close')!.click());
    await advance(500);
    expect(tourTitle()).toBeNull();
    await advance(KIOSK_RESTART_MS * 2);
    expect(tourTitle()).toBeNull();
  });

  it('ignores clicks on the dimmed page', async () => {
    await startDemo();
    act(() => {
      document.querySelector('.driver-overlay path')!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    });
    await advance(500);
    expect(tourProgress()).toBe('1 of 22');
  });

  it('finishes with Close Demo on the last step', async () => {
    await startDemo();
    await goTo(22, win);
    expect(tourTitle()).toBe("That's Quorvel!");
    expect(popoverButton('next')).toHaveTextContent('Close Demo');
    await next();
    expect(tourTitle()).toBeNull();
  });
});

describe('kiosk loop', () => {
  it('cannot be closed early and plays again 8 s after Close Demo, without the injected fax', async () => {
    await startDemo(true);
    expect(shown(popoverButton('close'))).toBe(false);
    key({ key: 'Escape' });
    await advance(500);
    expect(tourProgress()).toBe('1 of 22');

    await goTo(10, win);
    await advance(1000);
    expect((getMockResponse('get_fax_history', {}) as any).faxes[0].id).toBe('demo-live-001');
    await goTo(22, win);
    await next();
    expect(tourTitle()).toBeNull();
    await advance(KIOSK_RESTART_MS - 500 - 1);
    expect(tourTitle()).toBeNull();
    await advance(500);
    expect(tourProgress()).toBe('1 of 22');
    await advance(0);
    expect((getMockResponse('get_fax_history', {}) as any).faxes[0].id).toBe('demo-001');
  });

  it.each([
    ['during a run', false],
    ['during the pause', true],
  ])('stops for good on Ctrl+Shift+Escape %s', async (_, inPause) => {
    await startDemo(true);
    if (inPause) {
      await goTo(22, win);
      await next();
    }
    const e = new KeyboardEvent('keydown', { key: 'Escape', ctrlKey: true, shiftKey: true, cancelable: true });
    act(() => void window.dispatchEvent(e));
    expect(e.defaultPrevented).toBe(true);
    await advance(500);
    expect(tourTitle()).toBeNull();
    await advance(KIOSK_RESTART_MS * 3);
    expect(tourTitle()).toBeNull();
  });

  it.each([
    ['stopped', () => key({ key: 'Escape', ctrlKey: true, shiftKey: true })],
    ['unmounted', (unmount: () => void) => unmount()],
  ])('does not start a demo %s while it was still being fetched', async (_, cancel) => {
    const held: ((runtime: Parameters<Parameters<typeof demoRuntime.run>[0]>[0]) => void)[] = [];
    vi.spyOn(demoRuntime, 'run').mockImplementation((use) => void held.push(use));
    const hook = renderHook(() => useDemoTour());
    act(() => hook.result.current.startDemo());
    cancel(hook.unmount);
    const runtime = await demoRuntime.load();
    act(() => held.forEach((use) => use(runtime)));
    await advance(500);
    expect(held).toHaveLength(1);
    expect(tourTitle()).toBeNull();
  });

  it('destroys the demo and forgets the restart when the hook goes away', async () => {
    const hook = await startDemo(true);
    hook.unmount();
    await advance(500);
    expect(tourTitle()).toBeNull();
    await advance(KIOSK_RESTART_MS * 2);
    expect(tourTitle()).toBeNull();
  });
});

it('lists 22 steps, with a click wait exactly on steps 6 and 12', () => {
  expect(demoTourSteps).toHaveLength(22);
  const clickSteps = demoTourSteps.flatMap((s, i) => (s.meta && 'userClick' in s.meta ? [i + 1] : []));
  expect(clickSteps).toEqual([6, 12]);
});
