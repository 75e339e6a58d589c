// The shell's window, notification, process and dialog facilities, as the page uses them.
import { invoke, isNativeHost, listen } from './bridge';
import type { OpenDialogOptions, SaveDialogOptions } from './commands';
import type { UpdateDownloadEvent } from './types';

export const appWindow = {
  hide: () => invoke('plugin:window|hide', {}),
  show: () => invoke('plugin:window|show', {}),
  setFocus: () => invoke('plugin:window|set_focus', {}),
  unminimize: () => invoke('plugin:window|unminimize', {}),
  close: () => invoke('plugin:window|close', {}),
};

/**
 * Asks the shell to route the window's close requests to the page, then calls handler for each.
 * While registered, a close with close-to-tray off is held by the shell until the page either
 * exits the program, hides the window or closes it; a close the page ignores is cancelled.
 */
export async function onCloseRequested(handler: () => void): Promise<() => void> {
  const stop = await listen('window-close-requested', () => handler());
  try {
    await invoke('plugin:window|on_close_requested', {});
  } catch (e) {
    stop();
    throw e;
  }
  return stop;
}

export const notifications = {
  isPermissionGranted: () => invoke('plugin:notification|is_permission_granted', {}),
  requestPermission: () => invoke('plugin:notification|request_permission', {}),
  send: (title: string, body: string) =>
    invoke('plugin:notification|notify', { options: { title, body } }),
};

export const processControl = {
  exit: (code: number) => invoke('plugin:process|exit', { code }),
  restart: () => invoke('plugin:process|restart', {}),
};

export const updater = {
  check: () => invoke('plugin:updater|check', {}),
  /** Downloads, verifies and installs the offered update; onEvent hears each download step. */
  async downloadAndInstall(onEvent: (event: UpdateDownloadEvent) => void): Promise<void> {
    const stop = await listen('updater-download-progress', onEvent);
    try {
      await invoke('plugin:updater|download_and_install', {});
    } finally {
      stop();
    }
  },
};

export const dialogs = {
  /** Resolves with the chosen path (a list with `multiple`), or null when the user cancelled. */
  open: (options: OpenDialogOptions) => invoke('plugin:dialog|open', { options }),
  /** Resolves with the path to write, or null when the user cancelled. */
  save: (options: SaveDialogOptions) => invoke('plugin:dialog|save', { options }),
};

export { isNativeHost };
