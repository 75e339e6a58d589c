import { useEffect, useState } from 'react';
import { callBackend, invokeNative } from '../native/backend';
import { isNativeHost } from '../native/bridge';
import { answerCloseRequest, appWindow, onCloseRequested, processControl } from '../native/framework';
import { notificationPermission, showDesktopNotification } from '../hooks/useDesktopNotifications';
import { Modal } from './Modal';

export const RECEIVER_STATUS_WAIT_MS = 2000;
const BACKGROUND_TITLE = 'Quorvel';
const BACKGROUND_TEXT = 'Running in background. Right-click the tray icon to exit.';

async function notifyBackground(): Promise<void> {
  await showDesktopNotification(BACKGROUND_TITLE, BACKGROUND_TEXT, await notificationPermission());
}

/** Ends the program as a close with close-to-tray off would. */
async function allowClose(): Promise<void> {
  try {
    await processControl.exit(0);
  } catch {
    await appWindow.close();
  }
}

async function receiverRunning(): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<null>((resolve) => {
    timer = setTimeout(() => resolve(null), RECEIVER_STATUS_WAIT_MS);
  });
  try {
    const status = await Promise.race([callBackend('get_receiver_status'), timeout]);
    return status?.running === true;
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Decides what a close of the window does. With close-to-tray on the shell hides the window and
 * the page only tells the user where it went; otherwise the shell holds the close until the page
 * answers, and the page warns before stopping a running fax receiver.
 */
export function CloseWarningDialog({ ready }: { ready: boolean }) {
  const [open, setOpen] = useState(false);
  const [closing, setClosing] = useState(false);

  useEffect(() => {
    if (!ready || !isNativeHost()) return;
    let disposed = false;
    let stop: (() => void) | null = null;
    const handle = async () => {
      try {
        const toTray = await invokeNative('get_close_to_tray').catch(() => false);
        if (toTray === true) {
          await notifyBackground();
          return;
        }
        const running = await receiverRunning();
        if (running && !disposed) {
          setOpen(true);
          // Without this the shell ends the program when its time limit for the answer runs out.
          await answerCloseRequest().catch((e) => console.warn('[CloseWarningDialog] answer failed:', e));
          return;
        }
        await allowClose();
      } catch (e) {
        console.error('[CloseWarningDialog] handler error, allowing close:', e);
        await allowClose().catch(() => undefined);
      }
    };
    onCloseRequested(() => void handle()).then(
      (unlisten) => {
        if (disposed) unlisten();
        else stop = unlisten;
      },
      (e) => console.warn('[CloseWarningDialog] close listener failed:', e),
    );
    return () => {
      disposed = true;
      stop?.();
    };
  }, [ready]);

  if (!open) return null;

  const closeAnyway = async () => {
    try {
      await processControl.exit(0);
    } catch {
      setClosing(true);
      try {
        await invokeNative('set_close_to_tray', { enabled: false });
        await appWindow.close();
      } catch {
        setClosing(false);
      }
    }
  };

  const minimizeToTray = async () => {
    setOpen(false);
    try {
      await invokeNative('set_close_to_tray', { enabled: true });
      await appWindow.hide();
      await invokeNative('set_close_to_tray', { enabled: false });
    } catch (e) {
      console.warn('[CloseWarningDialog] minimize to tray failed:', e);
    }
    await notifyBackground();
  };

  return (
    <Modal layer="z-[90]" labelledBy="close-warning-title" className="w-full max-w-md p-6">
      <h2 id="close-warning-title" className="mb-3 text-lg font-semibold text-text-primary">
        Fax Receiver Active
      </h2>
      <p className="mb-2 text-sm text-text-secondary">
        Quorvel is currently checking for new faxes in the background. Closing the app will stop automatic fax
        retrieval.
      </p>
      <p className="mb-5 text-sm text-text-secondary">
        You can minimize to the system tray to keep receiving faxes while the window is hidden.
      </p>
      <div className="flex justify-end gap-2">
        <button
          type="button"
          className="rounded-lg border border-border px-3 py-2 text-sm text-text-secondary hover:bg-background"
          onClick={() => setOpen(false)}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={closing}
          className="rounded-lg border border-error px-3 py-2 text-sm text-error hover:bg-error/10 disabled:opacity-50"
          onClick={() => void closeAnyway()}
        >
          Close Anyway
        </button>
        <button
          type="button"
          className="rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-white hover:bg-accent-hover"
          onClick={() => void minimizeToTray()}
        >
          Minimize to Tray
        </button>
      </div>
    </Modal>
  );
}
