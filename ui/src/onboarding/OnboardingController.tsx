import { useEffect, useState } from 'react';
import { setSetupWizardOpen } from '../auth/setupActivity';
import { SetupWizard } from './SetupWizard';

export const TOUR_SEEN_KEY = 'quorvel-tour-seen';
export const FIRST_RUN_DELAY_MS = 600;

function tourSeen(): boolean {
  try {
    return localStorage.getItem(TOUR_SEEN_KEY) === 'true';
  } catch {
    return false;
  }
}

export interface OnboardingControllerProps {
  triggerTour: boolean;
  onTourTriggered: () => void;
  triggerSetup: boolean;
  onSetupTriggered: () => void;
  /** The setup wizard closed after running (connected or skipped). */
  onSetupComplete?: () => void;
  appReady: boolean;
  onDemoMode: () => void;
  kioskLoop: boolean;
}

/**
 * First-run setup and, once they exist, the guided tours. The quick tour, the demo tour and the
 * kiosk loop are not part of the page yet: their triggers are accepted and lowered.
 */
export function OnboardingController(props: OnboardingControllerProps) {
  const { triggerTour, onTourTriggered, triggerSetup, onSetupTriggered, appReady, onDemoMode } = props;
  const [showSetup, setShowSetup] = useState(false);

  useEffect(() => {
    if (!appReady || tourSeen()) return;
    const t = setTimeout(() => setShowSetup(true), FIRST_RUN_DELAY_MS);
    return () => clearTimeout(t);
  }, [appReady]);

  useEffect(() => {
    if (!triggerSetup) return;
    setShowSetup(true);
    onSetupTriggered();
  }, [triggerSetup, onSetupTriggered]);

  useEffect(() => {
    if (triggerTour) onTourTriggered();
  }, [triggerTour, onTourTriggered]);

  useEffect(() => {
    setSetupWizardOpen(showSetup);
  }, [showSetup]);
  useEffect(() => () => setSetupWizardOpen(false), []);

  if (!showSetup) return null;
  return (
    <SetupWizard
      onComplete={() => {
        setShowSetup(false);
        props.onSetupComplete?.();
      }}
      onDemoMode={() => {
        setShowSetup(false);
        onDemoMode();
      }}
    />
  );
}
