import { driver, type Driver, type DriveStep } from 'driver.js';
import { useCallback, useEffect, useRef } from 'react';
import { toDriveSteps, tourBaseOptions } from '../onboarding/tourOverlay';
import { clearFlash, flashElement, waitForElement } from './demoPage';
import { demoActions, demoTourSteps, type DemoStep } from './demoTour';

/** Pause between two kiosk runs. */
export const KIOSK_RESTART_MS = 8_000;
/** How long a step waits for the visitor's click before it moves on by itself. */
export const USER_CLICK_LIMIT_MS = 8_000;

type Meta = DemoStep['meta'];

/** The overlay's steps for one run; kiosk mode offers no close button. */
function stepsFor(kioskLoop: boolean): DriveStep[] {
  const buttons: ('next' | 'previous' | 'close')[] = kioskLoop ? ['next', 'previous'] : ['next', 'previous', 'close'];
  return toDriveSteps(demoTourSteps).map((step, i) => {
    const meta: Meta = demoTourSteps[i].meta;
    // The visitor's click, not Next, moves a click step on.
    const shown = meta && 'userClick' in meta ? buttons.filter((b) => b !== 'next') : buttons;
    return { ...step, popover: { ...step.popover, showButtons: shown } };
  });
}

/**
 * The interactive demo on the guided-tour overlay. In kiosk mode it cannot be closed and plays
 * again 8 s after each end, until Ctrl+Shift+Escape.
 */
export function useDemoTour({ kioskLoop = false }: { kioskLoop?: boolean } = {}) {
  const current = useRef<Driver | null>(null);
  const restart = useRef<ReturnType<typeof setTimeout> | null>(null);
  const kiosk = useRef(kioskLoop);
  kiosk.current = kioskLoop;
  const mounted = useRef(true);

  const cancelRestart = () => {
    if (restart.current) clearTimeout(restart.current);
    restart.current = null;
  };

  const startDemo = useCallback(function start() {
    current.current?.destroy();
    cancelRestart();
    void import('./mockBackend').then((m) => m.clearDemoInjections(), () => undefined);

    const inKiosk = kiosk.current;
    const tour: Driver = driver({
      ...tourBaseOptions(),
      steps: stepsFor(inKiosk),
      overlayOpacity: 0.5,
      stagePadding: 14,
      allowClose: !inKiosk,
      overlayClickBehavior: 'none',
      disableActiveInteraction: false,
      onHighlighted: () => {
        clearFlash();
        const meta = demoTourSteps[tour.getActiveIndex() ?? -1]?.meta;
        if (!meta) return;
        if ('userClick' in meta) {
          flashElement(meta.userClick.target);
          void waitForElement(meta.userClick.waitForSelector, USER_CLICK_LIMIT_MS).then(() => {
            clearFlash();
            if (current.current === tour && tour.isActive()) tour.moveNext();
          });
          return;
        }
        const action = demoActions[meta.action];
        if (action) void action().catch(() => undefined);
      },
      onDeselected: () => clearFlash(),
      onCloseClick: () => {
        if (!inKiosk) tour.destroy();
      },
      onDestroyed: () => {
        clearFlash();
        if (current.current === tour) current.current = null;
        if (inKiosk && mounted.current) {
          cancelRestart();
          restart.current = setTimeout(() => {
            restart.current = null;
            start();
          }, KIOSK_RESTART_MS);
        }
      },
    });
    current.current = tour;
    tour.drive(0);
  }, []);

  const stopDemo = useCallback(() => {
    clearFlash();
    const tour = current.current;
    tour?.destroy();
    current.current = null;
    cancelRestart();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && e.ctrlKey && e.shiftKey) {
        e.preventDefault();
        stopDemo();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [stopDemo]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      stopDemo();
    };
  }, [stopDemo]);

  return { startDemo, stopDemo };
}
