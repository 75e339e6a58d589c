import { useCallback, useEffect, useRef, useState } from 'react';
import { setSetupWizardOpen } from '../auth/setupActivity';
import { demoRuntime, useDemoTour } from '../demo/useDemoTour';
import { SetupWizard } from './SetupWizard';
import { hasSeenTour, tourLibrary, useQuickTour } from './useQuickTour';
// The tours' scripts are fetched on use; their look comes with the page so nothing restyles mid-tour.
import 'driver.js/dist/driver.css';
import './tour.css';

export { TOUR_SEEN_KEY } from './useQuickTour';
export const FIRST_RUN_DELAY_MS = 600;
/** Lets the wizard fade before the tour dims the window. */
export const TOUR_AFTER_SETUP_MS = 300;
/** Gives the panels time to load the demo data before the demo points at them. */
export const DEMO_AFTER_CHOICE_MS = 600;

export interface OnboardingControllerProps {
  triggerTour: boolean;
  onTourTriggered: () => void;
  triggerSetup: boolean;
  onSetupTriggered?: () => void;
  /** The setup wizard closed after running (connected or skipped). */
  onSetupComplete?: () => void;
  appReady: boolean;
  /** Without it the wizard offers no demo. */
  onDemoMode?: () => void;
  /** The demo starts again by itself after each end. */
  kioskLoop: boolean;
}

/**
 * First use: opens the setup wizard until a quick tour has been seen, follows the wizard with
 * the quick tour or, after "Try Demo", with the interactive demo, and answers the settings dialog's
 * "How to Use Quorvel" and "Show System Setup".
 */
export function OnboardingController(props: OnboardingControllerProps) {
  const { triggerTour, onTourTriggered, triggerSetup, onSetupTriggered, onSetupComplete, appReady, onDemoMode, kioskLoop } =
    props;
  const [showSetup, setShowSetup] = useState(false);
  const { startTour } = useQuickTour();
  const { startDemo } = useDemoTour({ kioskLoop });

  const pending = useRef(new Set<ReturnType<typeof setTimeout>>());
  const after = useCallback((ms: number, run: () => void) => {
    const t = setTimeout(() => {
      pending.current.delete(t);
      run();
    }, ms);
    pending.current.add(t);
  }, []);
  useEffect(() => {
    const timers = pending.current;
    return () => {
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  // Choosing the demo turns the app ready when the backend never was; the demo, not the wizard,
  // then owns the window for the rest of the page's life.
  const demoChosen = useRef(false);

  useEffect(() => {
    if (!appReady || hasSeenTour() || demoChosen.current) return;
    const t = setTimeout(() => setShowSetup(true), FIRST_RUN_DELAY_MS);
    return () => clearTimeout(t);
  }, [appReady]);

  useEffect(() => {
    if (!triggerSetup) return;
    setShowSetup(true);
    onSetupTriggered?.();
  }, [triggerSetup, onSetupTriggered]);

  useEffect(() => {
    if (!triggerTour) return;
    startTour();
    onTourTriggered();
  }, [triggerTour, onTourTriggered, startTour]);

  useEffect(() => {
    setSetupWizardOpen(showSetup);
    // The wizard ends in a tour: fetch its library while the user reads the wizard.
    if (showSetup) void tourLibrary.load().catch(() => undefined);
  }, [showSetup]);
  useEffect(() => () => setSetupWizardOpen(false), []);

  if (!showSetup) return null;
  return (
    <SetupWizard
      onComplete={() => {
        setShowSetup(false);
        onSetupComplete?.();
        after(TOUR_AFTER_SETUP_MS, startTour);
      }}
      onDemoMode={
        onDemoMode &&
        (() => {
          setShowSetup(false);
          demoChosen.current = true;
          void demoRuntime.load().catch(() => undefined);
          onDemoMode();
          after(DEMO_AFTER_CHOICE_MS, startDemo);
        })
      }
    />
  );
}
