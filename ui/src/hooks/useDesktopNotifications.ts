import { useEffect } from 'react';
import { onEvent } from '../native/backend';
import { isNativeHost } from '../native/bridge';
import { notifications } from '../native/framework';

/** Shows a desktop notification, or logs it in a plain browser. */
export async function showDesktopNotification(title: string, body: string, permitted: boolean) {
  if (!isNativeHost()) {
    console.log(`[notification] ${title}: ${body}`);
    return;
  }
  if (!permitted) return;
  try {
    await notifications.send(title, body);
  } catch (e) {
    console.error('[notification] Failed to send:', e);
  }
}

/** Permission once, then whether it was granted. */
export async function notificationPermission(): Promise<boolean> {
  if (!isNativeHost()) return false;
  try {
    if (await notifications.isPermissionGranted()) return true;
    return (await notifications.requestPermission()) === 'granted';
  } catch (e) {
    console.error('[notifications] Permission check failed:', e);
    return false;
  }
}

/** Turns the sidecar's notification events into desktop notifications once the page is ready. */
export function useDesktopNotifications(ready: boolean): void {
  useEffect(() => {
    if (!ready) return;
    let permitted = false;
    const permission = notificationPermission().then((p) => {
      permitted = p;
    });
    const show = (title: string, body: string) => {
      void permission.then(() => showDesktopNotification(title, body, permitted));
    };
    const stopNotification = onEvent('notification', (p) => {
      show(p?.title || 'Quorvel', p?.message || 'New fax received');
    });
    const stopInvalid = onEvent('crx_invalid_number', (p) => {
      const number = p?.original_number || 'unknown';
      show(
        'Quorvel — Attention Needed',
        `Computer-Rx fax to ${number} has an invalid number. Open the Outbox to correct it.`,
      );
    });
    return () => {
      stopNotification();
      stopInvalid();
    };
  }, [ready]);
}
