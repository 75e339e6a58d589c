import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import { advance, deferred, installBridge } from '../test/helpers';
import { OnboardingController, TOUR_SEEN_KEY } from './OnboardingController';
import { quickTourSteps, tourLibrary } from './useQuickTour';
import { SetupWizard } from './SetupWizard';

const faxUserField = () => screen.getByPlaceholderText('201@pharmacy.fax.example.com');
const tokenField = () => screen.getByPlaceholderText('XXXXX-XXXXX');
const button = (name: string) => screen.getByRole('button', { name });

function fillStep1(user: string, token: string) {
  fireEvent.change(faxUserField(), { target: { value: user } });
  fireEvent.change(tokenField(), { target: { value: token } });
}

// The tour library is fetched on first use; have it in before the fake clock is driven.
beforeAll(async () => {
  await tourLibrary.load();
});

describe('SetupWizard', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('formats a pasted token and ignores an eleventh digit', () => {
    render(<SetupWizard onComplete={vi.fn()} />);
    fireEvent.change(tokenField(), { target: { value: 'ab 12-345 x67 89-0' } });
    expect(tokenField()).toHaveValue('12345-67890');
    fireEvent.change(tokenField(), { target: { value: '12345-678901' } });
    expect(tokenField()).toHaveValue('12345-67890');
    // The formatter alone holds the field to 11 characters: a length limit would cut a paste
    // before the formatter sees it (tested in the real window).
    expect(tokenField()).not.toHaveAttribute('maxLength');
  });

  it('keeps Connect disabled for a fax user of spaces', () => {
    render(<SetupWizard onComplete={vi.fn()} />);
    fillStep1('   ', '12345-67890');
    expect(button('Connect')).toBeDisabled();
  });

  it('connects, locks step 1 and moves on to the cover sheet 1200 ms later', async () => {
    const bridge = installBridge({ commands: { initialize_session: { ok: true } }, sidecar: { reload_config: null } });
    render(<SetupWizard onComplete={vi.fn()} onDemoMode={vi.fn()} />);
    fillStep1(' 201@pharmacy.test ', '1234567890');
    act(() => button('Connect').click());
    await advance(0);
    expect(bridge.callsOf('initialize_session')).toEqual([{ domain: '201@pharmacy.test', token: '12345-67890' }]);
    expect(screen.getByText('Account connected! Next, set up your cover sheet…')).toBeInTheDocument();
    expect(button('Connected')).toBeDisabled();
    expect(faxUserField()).toBeDisabled();
    expect(tokenField()).toBeDisabled();
    expect(button('Try Demo')).toBeDisabled();
    expect(button('Skip for now')).toBeDisabled();
    await advance(1199);
    expect(screen.getByText('Welcome to Quorvel')).toBeInTheDocument();
    await advance(1);
    expect(screen.getByText('Set Up Your Cover Sheet')).toBeInTheDocument();
  });

  it.each([
    [{ ok: false, error: 'invalid authentication token' }, 'invalid authentication token'],
    [{ ok: false }, 'Connection failed. Check your credentials.'],
    [reject('network: could not resolve host'), 'network: could not resolve host'],
  ])('shows a failed connect %j on step 1 and lets the user try again', async (answer, text) => {
    installBridge({ commands: { initialize_session: answer }, sidecar: { reload_config: null } });
    render(<SetupWizard onComplete={vi.fn()} />);
    fillStep1('201@pharmacy.test', '12345-67890');
    act(() => button('Connect').click());
    await advance(2000);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
    expect(screen.getByText('Welcome to Quorvel')).toBeInTheDocument();
    expect(button('Connect')).toBeEnabled();
    expect(faxUserField()).toBeEnabled();
  });

  it('needs a company or an address before saving the sender details', () => {
    render(<SetupWizard onComplete={vi.fn()} />);
    act(() => button('Skip for now').click());
    fireEvent.change(screen.getByLabelText('Phone'), { target: { value: '555 123 4567' } });
    fireEvent.change(screen.getByLabelText('Email'), { target: { value: 'a@b.test' } });
    expect(button('Save & Continue')).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: '  ' } });
    expect(button('Save & Continue')).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Company / Organization Name'), { target: { value: 'Main St Pharmacy' } });
    expect(button('Save & Continue')).toBeEnabled();
  });

  it('saves only the sender info and completes 800 ms after, showing Saving… until the answer', async () => {
    const answer = deferred<null>();
    const bridge = installBridge({ sidecar: { save_cover_config: () => answer.promise } });
    const onComplete = vi.fn();
    render(<SetupWizard onComplete={onComplete} />);
    act(() => button('Skip for now').click());
    fireEvent.change(screen.getByLabelText('Company / Organization Name'), { target: { value: 'Main St Pharmacy' } });
    act(() => button('Save & Continue').click());
    await advance(60_000);
    expect(button('Saving…')).toBeDisabled();
    answer.resolve(null);
    await advance(0);
    expect(bridge.sidecarCalls('save_cover_config')).toEqual([
      { sender_info: { company: 'Main St Pharmacy', address: '', phone: '', email: '' } },
    ]);
    expect(button('Saved!')).toBeDisabled();
    expect(screen.getByLabelText('Company / Organization Name')).toBeDisabled();
    await advance(799);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('completes at once when the save fails', async () => {
    installBridge({ sidecar: { save_cover_config: reject('RPC timeout after 30s') } });
    const onComplete = vi.fn();
    render(<SetupWizard onComplete={onComplete} />);
    act(() => button('Skip for now').click());
    fireEvent.change(screen.getByLabelText('Address'), { target: { value: '1 Main St' } });
    act(() => button('Save & Continue').click());
    await advance(0);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('offers the demo only when asked to', () => {
    const onDemo = vi.fn();
    const { rerender } = render(<SetupWizard onComplete={vi.fn()} />);
    expect(screen.queryByRole('button', { name: 'Try Demo' })).not.toBeInTheDocument();
    rerender(<SetupWizard onComplete={vi.fn()} onDemoMode={onDemo} />);
    act(() => button('Try Demo').click());
    expect(onDemo).toHaveBeenCalledTimes(1);
  });
});

describe('OnboardingController', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const props = {
    triggerTour: false,
    onTourTriggered: vi.fn(),
    triggerSetup: false,
    onSetupTriggered: vi.fn(),
    onDemoMode: vi.fn(),
    kioskLoop: false,
  };

  it('shows the wizard 600 ms after the app is ready on a first run', async () => {
    const { rerender } = render(<OnboardingController {...props} appReady={false} />);
    await advance(5000);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
    rerender(<OnboardingController {...props} appReady />);
    await advance(599);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
    await advance(1);
    expect(screen.getByText('Welcome to Quorvel')).toBeInTheDocument();
  });

  it('stays away once the tour was seen, and shows the wizard at once when asked for', async () => {
    localStorage.setItem(TOUR_SEEN_KEY, 'true');
    const onSetupTriggered = vi.fn();
    const { rerender } = render(<OnboardingController {...props} appReady onSetupTriggered={onSetupTriggered} />);
    await advance(1000);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
    rerender(<OnboardingController {...props} appReady triggerSetup onSetupTriggered={onSetupTriggered} />);
    await advance(0);
    expect(screen.getByText('Welcome to Quorvel')).toBeInTheDocument();
    expect(onSetupTriggered).toHaveBeenCalled();
  });

  it('tells the owner when the wizard is done, so the panels load the new account', async () => {
    const onSetupComplete = vi.fn();
    render(<OnboardingController {...props} appReady onSetupComplete={onSetupComplete} />);
    await advance(600);
    act(() => button('Skip for now').click());
    expect(onSetupComplete).not.toHaveBeenCalled();
    act(() => button('Skip for now').click());
    await advance(0);
    expect(onSetupComplete).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
  });

  it('cancels the first-run opening when the app stops being ready within 600 ms', async () => {
    const { rerender } = render(<OnboardingController {...props} appReady />);
    await advance(599);
    rerender(<OnboardingController {...props} appReady={false} />);
    await advance(2000);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
  });

  it('does not reopen the wizard over the demo when demo mode makes the app ready', async () => {
    const { rerender } = render(<OnboardingController {...props} appReady={false} triggerSetup />);
    await advance(0);
    act(() => button('Try Demo').click());
    rerender(<OnboardingController {...props} appReady triggerSetup={false} />);
    await advance(2000);
    expect(screen.queryByPlaceholderText('XXXXX-XXXXX')).not.toBeInTheDocument();
  });

  it('hides the wizard and hands over to demo mode', async () => {
    const onDemoMode = vi.fn();
    render(<OnboardingController {...props} appReady onDemoMode={onDemoMode} />);
    await advance(600);
    act(() => button('Try Demo').click());
    expect(onDemoMode).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Welcome to Quorvel')).not.toBeInTheDocument();
  });
});

const tourTitle = () => document.querySelector('.driver-popover-title')?.textContent ?? null;
const tourProgress = () => document.querySelector('.driver-popover-progress-text')?.textContent ?? null;
const tourButton = (kind: 'next' | 'prev' | 'close') =>
  document.querySelector<HTMLButtonElement>(`.qv-tour-popover .driver-popover-${kind}-btn`)!;
const wizardOpen = () => screen.queryByText('Set Up Your Cover Sheet') !== null || screen.queryByPlaceholderText('XXXXX-XXXXX') !== null;

describe('quick tour', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const props = {
    triggerTour: false,
    onTourTriggered: vi.fn(),
    triggerSetup: false,
    kioskLoop: false,
    appReady: true,
  };

  it('follows the wizard 300 ms after both pages were skipped, and walks 11 steps to Finish', async () => {
    render(<OnboardingController {...props} />);
    await advance(600);
    act(() => button('Skip for now').click());
    act(() => button('Skip for now').click());
    await advance(299);
    expect(tourTitle()).toBeNull();
    await advance(1);
    expect(wizardOpen()).toBe(false);
    expect(tourTitle()).toBe('Welcome to Quorvel');
    expect(tourProgress()).toBe('1 of 11');
    // Nothing is highlighted on the welcome step: the overlay's stand-in element holds the stage.
    expect(document.querySelector('.driver-active-element')?.id).toBe('driver-dummy-element');
    expect(tourButton('prev')).toHaveTextContent('Back');
    for (let i = 2; i <= 11; i++) {
      act(() => tourButton('next').click());
      await advance(500);
      expect(tourTitle()).toBe(quickTourSteps[i - 1].popover.title);
    }
    expect(tourProgress()).toBe('11 of 11');
    expect(tourTitle()).toBe('Status Bar');
    expect(tourButton('next')).toHaveTextContent('Finish');
    expect(localStorage.getItem(TOUR_SEEN_KEY)).toBeNull();
    act(() => tourButton('next').click());
    await advance(500);
    expect(tourTitle()).toBeNull();
    expect(localStorage.getItem(TOUR_SEEN_KEY)).toBe('true');
  });

  it('points each step at its anchor when the window has it', async () => {
    document.body.insertAdjacentHTML('beforeend', '<div data-tour-id="send-fax-panel">panel</div>');
    render(<OnboardingController {...props} triggerTour />);
    await advance(500);
    act(() => tourButton('next').click());
    await advance(500);
    expect(document.querySelector('.driver-active-element')).toHaveAttribute('data-tour-id', 'send-fax-panel');
    document.querySelector('[data-tour-id="send-fax-panel"]')!.remove();
  });

  it.each([
    ['the close button', () => tourButton('close').click()],
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keyup', { key: 'Escape', bubbles: true }))],
    ['a click on the dimmed page', () => document.querySelector('.driver-overlay path')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))],
  ])('counts the tour as seen when %s ends it on step 1, so the next start shows no wizard', async (_, end) => {
    const first = render(<OnboardingController {...props} triggerTour />);
    await advance(500);
    expect(tourProgress()).toBe('1 of 11');
    act(end);
    await advance(500);
    expect(tourTitle()).toBeNull();
    expect(localStorage.getItem(TOUR_SEEN_KEY)).toBe('true');
    first.unmount();
    render(<OnboardingController {...props} />);
    await advance(2000);
    expect(wizardOpen()).toBe(false);
  });

  it('restarts at step 1 when asked again while running, and lowers the trigger', async () => {
    const onTourTriggered = vi.fn();
    const { rerender } = render(<OnboardingController {...props} triggerTour onTourTriggered={onTourTriggered} />);
    await advance(500);
    act(() => tourButton('next').click());
    act(() => tourButton('next').click());
    await advance(500);
    expect(tourProgress()).toBe('3 of 11');
    rerender(<OnboardingController {...props} triggerTour={false} onTourTriggered={onTourTriggered} />);
    rerender(<OnboardingController {...props} triggerTour onTourTriggered={onTourTriggered} />);
    await advance(500);
    expect(tourProgress()).toBe('1 of 11');
    expect(document.querySelectorAll('.driver-popover')).toHaveLength(1);
    expect(onTourTriggered).toHaveBeenCalledTimes(2);
  });

  it('starts the interactive demo 600 ms after Try Demo, and stops it when removed', async () => {
    const onDemoMode = vi.fn();
    const view = render(<OnboardingController {...props} onDemoMode={onDemoMode} />);
    await advance(600);
    act(() => button('Try Demo').click());
    expect(onDemoMode).toHaveBeenCalledTimes(1);
    await advance(599);
    expect(tourTitle()).toBeNull();
    await advance(501);
    expect(tourProgress()).toBe('1 of 22');
    view.unmount();
    await advance(500);
    expect(tourTitle()).toBeNull();
  });

  it('leaves the seen mark alone after Try Demo, so the wizard comes back next start', async () => {
    const first = render(<OnboardingController {...props} onDemoMode={vi.fn()} />);
    await advance(600);
    act(() => button('Try Demo').click());
    await advance(2000);
    expect(localStorage.getItem(TOUR_SEEN_KEY)).toBeNull();
    first.unmount();
    render(<OnboardingController {...props} />);
    await advance(600);
    expect(wizardOpen()).toBe(true);
  });

  it('opens the wizard by request even while the backend never became ready', async () => {
    const { rerender } = render(<OnboardingController {...props} appReady={false} />);
    await advance(5000);
    expect(wizardOpen()).toBe(false);
    rerender(<OnboardingController {...props} appReady={false} triggerSetup />);
    await advance(0);
    expect(wizardOpen()).toBe(true);
  });
});
