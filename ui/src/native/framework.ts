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
 * While the listener stands, a close with close-to-tray off is held by the shell for a few
 * seconds: the page exits the program, or calls `answerCloseRequest` to keep the window open
 * while it asks the user; a close it leaves unanswered ends the program. Stopping the listener
 * gives the decision back to the shell.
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

/** Tells the shell that the page has taken the held close in hand (its warning shows). */
export const answerCloseRequest = () => invoke('plugin:window|close_request_answered', {});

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
