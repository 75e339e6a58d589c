// The scripted demo: its 22 steps and the actions some of them play on the page.
import { anchor, type TourStep } from '../onboarding/tourOverlay';
import { DEMO_PHYSICIAN_NAME, demoTimeText, type DemoFax } from './demoData';
import { delay, emitDemoEvent, setChecked, typeText } from './demoPage';

const HOUR_MS = 3_600_000;
export const PRODUCT_SITE = 'quorvel.com';
export const MAKER_SITE = 'brightwelllabs.com';

export type DemoActionName =
  | 'simulateConnection'
  | 'closeFaxDetailAndSimulateIncoming'
  | 'typeRecipient'
  | 'closeAddressBook'
  | 'enableCoverSheet'
  | 'simulateAttachment'
  | 'simulateSend';

export interface DemoStep extends TourStep {
  meta?: { action: DemoActionName } | { userClick: { target: string; waitForSelector: string } };
}

/** The fax that "arrives" during the demo. */
export const demoLiveFax: DemoFax = {
  id: 'demo-live-001',
  direction: 'inbound',
  number: '(555) 555-0201',
  ownNumber: '(555) 555-0100',
  date: demoTimeText(0),
  pages: 2,
  status: 'Downloaded',
  source: '',
  pdfUrl: '',
};

/** The number the demo types into the send panel. */
export const demoRecipient = { area: '555', prefix: '555', suffix: '0201' } as const;

const nowIso = (plusMs = 0) => new Date(Date.now() + plusMs).toISOString();
const load = () => import('./mockBackend');

function click(el: Element | null | undefined): void {
  if (el instanceof HTMLElement) el.click();
}

function recipientInput(placeholder: string): HTMLInputElement | null {
  for (const area of document.querySelectorAll(anchor('send-fax-recipient'))) {
    const input = area.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`);
    if (input) return input;
  }
  return null;
}

export const demoActions: Record<DemoActionName, () => Promise<void>> = {
  async simulateConnection() {
    emitDemoEvent('token_refreshed', { bearer_token_expires: nowIso(HOUR_MS) });
    await delay(800);
    emitDemoEvent('receiver_poll_started', {});
    await delay(1500);
    emitDemoEvent('receiver_pass_complete', { processed: 0, timestamp: nowIso() });
  },

  async closeFaxDetailAndSimulateIncoming() {
    const dialog = document.querySelector(anchor('fax-detail-dialog'));
    if (dialog) {
      const headerClose = dialog.querySelector('.border-b button');
      click(headerClose ?? [...dialog.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Close'));
    }
    await delay(600);
    (await load()).injectDemoFax(demoLiveFax);
    emitDemoEvent('fax_received', {
      id: demoLiveFax.id,
      from: demoLiveFax.number,
      pages: demoLiveFax.pages,
      timestamp: demoLiveFax.date,
    });
  },

  async typeRecipient() {
    await delay(400);
    const parts: [string, string][] = [
      ['Area', demoRecipient.area],
      ['Prefix', demoRecipient.prefix],
      ['Number', demoRecipient.suffix],
    ];
    for (const [k, [placeholder, digits]] of parts.entries()) {
      if (k > 0) await delay(200);
      const input = recipientInput(placeholder);
      if (!input) continue;
      input.focus();
      await typeText(input, digits, 120);
    }
  },

  async closeAddressBook() {
    click(document.querySelector(`${anchor('address-book-dialog')} button`));
    await delay(300);
  },

  async enableCoverSheet() {
    await delay(300);
    const box = document.querySelector<HTMLInputElement>(`${anchor('send-fax-cover-sheet')} input[type="checkbox"]`);
    if (box) setChecked(box, true);
  },

  async simulateAttachment() {
    await delay(600);
    emitDemoEvent('scan_complete', { files: ['/home/demo/Faxes/prior_authorization_form.pdf'], page_count: 2 });
  },

  async simulateSend() {
    await delay(800);
    const { area, prefix, suffix } = demoRecipient;
    emitDemoEvent('send_complete', { recipient: `1${area}${prefix}${suffix}`, ok: true });
  },
};

export const demoTourSteps: readonly DemoStep[] = [
  {
    popover: {
      title: 'Welcome to Quorvel',
      description:
        'This interactive demo will walk you through how Quorvel sends, receives, and manages faxes — all from your desktop.<br><br><em>No real faxes will be sent during this demo.</em>',
    },
  },
  {
    element: anchor('status-bar'),
    meta: { action: 'simulateConnection' },
    popover: {
      title: 'Connected to the Cloud',
      description:
        "The status bar shows your live connection to Quorvel's servers. Watch the token refresh and polling timer start up — this happens automatically when the app launches.",
      side: 'top',
    },
  },
  {
    element: anchor('fax-history-panel'),
    popover: {
      title: 'Fax History',
      description: "Every fax you've sent or received appears here with thumbnails, timestamps, and delivery status.",
      side: 'left',
      align: 'start',
    },
  },
  {
    element: anchor('fax-history-filter'),
    popover: {
      title: 'Filter by Direction',
      description: 'Quickly filter to show only incoming faxes, outgoing faxes, or everything at once.',
      side: 'bottom',
    },
  },
  {
    element: anchor('fax-history-search'),
    popover: {
      title: 'Search Fax History',
      description: 'Search by fax number, contact name, or date to find any fax instantly.',
      side: 'bottom',
    },
  },
  {
    element: anchor('fax-history-panel'),
    meta: {
      userClick: {
        target: `${anchor('fax-history-panel')} [role="button"]`,
        waitForSelector: anchor('fax-detail-dialog'),
      },
    },
    popover: {
      title: 'Open a Fax',
      description: 'Click any fax in the list to open the detail view.',
      side: 'left',
      align: 'start',
    },
  },
  {
    element: anchor('fax-detail-dialog'),
    popover: {
      title: 'Fax Viewer',
      description:
        'Here you can see every page of the fax, navigate between pages, and use the magnifying glass to zoom in on fine print.',
      side: 'left',
    },
  },
  {
    element: anchor('fax-detail-actions'),
    popover: {
      title: 'Print, Save, or Open',
      description: 'Print the fax directly, save it as PDF, JPG, or TIFF, or open the original file on your computer.',
      side: 'top',
    },
  },
  {
    element: anchor('fax-history-panel'),
    meta: { action: 'closeFaxDetailAndSimulateIncoming' },
    popover: {
      title: 'Incoming Fax!',
      description: `A new fax just arrived from <strong>${DEMO_PHYSICIAN_NAME}</strong>! Quorvel downloads it automatically, saves the PDF, and shows a notification — no user action needed.<br><br>Notice the new entry at the top of the list.`,
      side: 'left',
    },
  },
  {
    element: anchor('send-fax-panel'),
    popover: {
      title: 'Send a Fax',
      description:
        "Now let's send a fax. This panel lets you enter a recipient, attach documents, and send — all without a physical fax machine.",
      side: 'right',
      align: 'start',
    },
  },
  {
    element: anchor('send-fax-recipient'),
    meta: { action: 'typeRecipient' },
    popover: {
      title: 'Enter the Recipient',
      description: `Watch as we type in ${DEMO_PHYSICIAN_NAME}'s fax number. The cursor advances automatically between area code, prefix, and number.`,
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-address-book'),
    meta: {
      userClick: { target: anchor('send-fax-address-book'), waitForSelector: anchor('address-book-dialog') },
    },
    popover: {
      title: 'Address Book',
      description:
        'You can also pick a recipient from your saved contacts instead of typing the number.<br><br><strong>Click the Address Book button to open it.</strong>',
      side: 'right',
    },
  },
  {
    element: anchor('address-book-dialog'),
    popover: {
      title: 'Your Contacts',
      description:
        'Search, add, edit, or import contacts. When sending a fax, just click a contact to fill in their number automatically. Quorvel syncs your address book across devices.',
      side: 'left',
    },
  },
  {
    element: anchor('send-fax-caller-id'),
    meta: { action: 'closeAddressBook' },
    popover: {
      title: 'Caller ID',
      description:
        'If your account is provisioned with multiple fax lines, choose which number appears as the sender. This is your outgoing caller ID.',
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-cover-sheet'),
    meta: { action: 'enableCoverSheet' },
    popover: {
      title: 'Cover Sheet',
      description:
        "Let's enable your cover sheet. Quorvel generates a professional cover page with your company info, recipient, and a memo field. Use the <strong>Configure</strong> button to customize the layout and branding.",
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-attachments'),
    meta: { action: 'simulateAttachment' },
    popover: {
      title: 'Attach Documents',
      description: "Drag-and-drop files here, or click to browse. Watch — we'll attach a sample document automatically.",
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-preview'),
    popover: {
      title: 'Preview Your Pages',
      description:
        'Before sending, review every page right here. Use the magnifying glass to zoom in, and flip through pages with the navigation arrows. The cover sheet appears as the first page.',
      side: 'right',
    },
  },
  {
    element: anchor('send-fax-actions'),
    meta: { action: 'simulateSend' },
    popover: {
      title: 'Send!',
      description:
        "Press Send and Quorvel delivers the fax through the cloud. You'll see the result appear in the Outbox momentarily.<br><br><em>Don't worry — this is a demo, nothing is actually sent.</em>",
      side: 'top',
    },
  },
  {
    element: anchor('header-outbox'),
    popover: {
      title: 'Outbox',
      description:
        'The Outbox tracks every outgoing fax: queued, sending, delivered, or failed. You can retry failed faxes or correct a wrong number right here.',
      side: 'bottom',
    },
  },
  {
    element: anchor('header-theme-toggle'),
    popover: {
      title: 'Light & Dark Themes',
      description: 'Switch between light and dark mode with one click. Quorvel remembers your preference.',
      side: 'bottom',
    },
  },
  {
    element: anchor('header-settings'),
    popover: {
      title: 'Settings',
      description: 'Configure your account, fax options, 3rd party software integrations, printing, and more.',
      side: 'bottom',
    },
  },
  {
    popover: {
      title: "That's Quorvel!",
      description: `Cloud faxing made simple — send, receive, and manage faxes without a fax machine. Works with your pharmacy software out of the box.<br><br>Questions? Visit <strong>${PRODUCT_SITE}</strong> or <strong>${MAKER_SITE}</strong>!`,
      doneBtnText: 'Close Demo',
    },
  },
];
