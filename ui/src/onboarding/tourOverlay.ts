// What the quick tour and the demo share of the guided-tour overlay: the step form, the options
// both pass and the popover theme's class (its style sheet comes with the page).
import type { Config, DriveStep, Side } from 'driver.js';

export const TOUR_POPOVER_CLASS = 'qv-tour-popover';

export interface TourStep {
  /** Selector of the anchor; without one the popover stands in the middle of the window. */
  element?: string;
  popover: {
    title: string;
    /** An HTML fragment. */
    description: string;
    side?: Exclude<Side, 'over'>;
    align?: 'start';
    doneBtnText?: string;
  };
}

/** The selector of an element by its tour anchor. */
export const anchor = (id: string) => `[data-tour-id="${id}"]`;

/** A fresh copy of the options both tours start from. */
export function tourBaseOptions(): Config {
  return {
    showProgress: true,
    progressText: '{{current}} of {{total}}',
    showButtons: ['next', 'previous', 'close'],
    nextBtnText: 'Next',
    prevBtnText: 'Back',
    doneBtnText: 'Finish',
    animate: true,
    overlayColor: 'black',
    stageRadius: 10,
    popoverClass: TOUR_POPOVER_CLASS,
  };
}

export function toDriveSteps(steps: readonly TourStep[]): DriveStep[] {
  return steps.map((s) => ({ ...(s.element ? { element: s.element } : {}), popover: { ...s.popover } }));
}
