import type { Driver } from 'driver.js';
import { useCallback, useEffect, useRef } from 'react';
import { lazyModule } from '../lib/lazyModule';
import { anchor, toDriveSteps, tourBaseOptions, type TourStep } from './tourOverlay';

export const TOUR_SEEN_KEY = 'quorvel-tour-seen';

/** The overlay library, fetched once a tour is near: when the setup wizard opens or a tour starts. */
export const tourLibrary = lazyModule('quick tour', () => import('driver.js'));

export const quickTourSteps: readonly TourStep[] = [
  {
    popover: {
      title: 'Welcome to Quorvel',
      description:
        'This quick tour will show you how to send and receive faxes. You can restart this tour anytime from Settings → Advanced.',
    },
  },
  {
    element: anchor('send-fax-panel'),
    popover: {
      title: 'Send Fax Panel',
      description: 'This is where you send faxes. Enter a recipient number, attach your documents, and press Send.',
      side: 'right',
      align: 'start',
    },
  },
  {
    element: anchor('send-fax-recipient'),
    popover: {
      title: 'Recipient Number',
      description:
        'Type the 10-digit fax number here. The cursor moves automatically between the area code, prefix, and number.',
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-address-book'),
    popover: {
      title: 'Address Book',
      description: 'Click here to pick a recipient from your saved contacts instead of typing the number by hand.',
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-attachments'),
    popover: {
      title: 'Attach Documents',
      description:
        'Drag and drop files here, or click to browse your computer. You can attach PDF, JPG, PNG, or TIFF files.',
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-actions'),
    popover: {
      title: 'Send or Scan',
      description: 'Press “Send Fax” when you are ready. Use “Scan” to scan a document from your scanner first.',
      side: 'top',
    },
  },
  {
    element: anchor('fax-history-panel'),
    popover: {
      title: 'Fax History',
      description: 'All your sent and received faxes appear here. Click any fax to see its full details and pages.',
      side: 'left',
      align: 'start',
    },
  },
  {
    element: anchor('fax-history-filter'),
    popover: {
      title: 'Filter Faxes',
      description: 'Use these buttons to show only incoming faxes, outgoing faxes, or all faxes at once.',
      side: 'bottom',
    },
  },
  {
    element: anchor('header-outbox'),
    popover: {
      title: 'Outbox',
      description: 'The Outbox shows faxes that are being sent right now, waiting to retry, or recently delivered.',
      side: 'bottom',
    },
  },
  {
    element: anchor('header-settings'),
    popover: {
      title: 'Settings',
      description:
        'Open Settings to set up your account, change fax options, configure integrations, and adjust the appearance.',
      side: 'bottom',
    },
  },
  {
    element: anchor('status-bar'),
    popover: {
      title: 'Status Bar',
      description:
        'The status bar shows your connection to the server, the next automatic fax check, and your session timer. Click Poll to check for new faxes right away.',
      side: 'top',
    },
  },
];

/** Whether a quick tour has ever ended on this profile; read afresh each time. */
export function hasSeenTour(): boolean {
  try {
    return localStorage.getItem(TOUR_SEEN_KEY) === 'true';
  } catch {
    return false;
  }
}

function markTourSeen(): void {
  try {
    localStorage.setItem(TOUR_SEEN_KEY, 'true');
  } catch {
    // storage refused: the wizard simply shows again next time
  }
}

/** The eleven-step tour of the main window; however it ends, it counts as seen. */
export function useQuickTour() {
  const current = useRef<Driver | null>(null);
  // Unmounting, or a later start, while the library is still being fetched cancels the start.
  const wanted = useRef(0);

  const startTour = useCallback(() => {
    const ticket = ++wanted.current;
    tourLibrary.run(({ driver }) => {
      if (wanted.current !== ticket) return;
      current.current?.destroy();
      const tour: Driver = driver({
        ...tourBaseOptions(),
        steps: toDriveSteps(quickTourSteps),
        overlayOpacity: 0.6,
        stagePadding: 12,
        onDestroyed: () => {
          markTourSeen();
          if (current.current === tour) current.current = null;
        },
      });
      current.current = tour;
      tour.drive(0);
    });
  }, []);

  useEffect(
    () => () => {
      wanted.current++;
      const tour = current.current;
      current.current = null;
      tour?.destroy();
    },
    [],
  );

  return { startTour, hasSeenTour };
}
