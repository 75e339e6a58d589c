import { useSyncExternalStore } from 'react';

// Whether the setup wizard is on screen. While it is, the wizard reports connection failures
// itself, so the reconnect dialog keeps out of its way.
let wizardOpen = false;
const listeners = new Set<() => void>();

export function setSetupWizardOpen(open: boolean): void {
  if (wizardOpen === open) return;
  wizardOpen = open;
  for (const l of [...listeners]) l();
}

export function useSetupWizardOpen(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => wizardOpen,
  );
}
