import type { Driver, DriveStep } from 'driver.js';
import { useCallback, useEffect, useRef } from 'react';
import { lazyModule } from '../lib/lazyModule';
import { toDriveSteps, tourBaseOptions } from '../onboarding/tourOverlay';
import type { DemoStep } from './demoTour';

/** The overlay library and the demo's script, fetched when a demo is chosen. */
export const demoRuntime = lazyModule('demo', () => import('./demoRuntime'));
type Runtime = typeof import('./demoRuntime');

/** Pause between two kiosk runs. */
export const KIOSK_RESTART_MS = 8_000;
/** How long a step waits for the visitor's click before it moves on by itself. */
export const USER_CLICK_LIMIT_MS = 8_000;

type Meta = DemoStep['meta'];

/** The overlay's steps for one run; kiosk mode offers no close button. */
function stepsFor({ demoTourSteps }: Runtime, kioskLoop: boolean): DriveStep[] {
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
  // A stop, or a later start, while the demo is still being fetched cancels the earlier start.
  const wanted = useRef(0);

  const cancelRestart = () => {
    if (restart.current) clearTimeout(restart.current);
    restart.current = null;
  };

  const startDemo = useCallback(function start() {
    current.current?.destroy();
    cancelRestart();
    const ticket = ++wanted.current;
    demoRuntime.run((runtime) => {
      if (mounted.current && wanted.current === ticket) play(runtime);
    });

    function play(runtime: Runtime) {
      const { driver, clearFlash, flashElement, waitForElement, demoActions, demoTourSteps } = runtime;
      current.current?.destroy();
      void import('./mockBackend').then((m) => m.clearDemoInjections(), () => undefined);

      const inKiosk = kiosk.current;
      const tour: Driver = driver({
        ...tourBaseOptions(),
        steps: stepsFor(runtime, inKiosk),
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
              play(runtime);
            }, KIOSK_RESTART_MS);
          }
        },
      });
      current.current = tour;
      tour.drive(0);
    }
  }, []);

  const stopDemo = useCallback(() => {
    wanted.current++;
    demoRuntime.current()?.clearFlash();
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
