import { useEffect, useRef, useState } from 'react';
import { callBackend, errorText, invokeNative, isDemoMode, onEvent } from '../native/backend';
import { isNativeHost } from '../native/bridge';

export const READY_POLL_ATTEMPTS = 30;
export const READY_POLL_INTERVAL_MS = 250;
/** Shown when the core reports the sidecar's exit without a reason. */
export const SIDECAR_EXITED_TEXT = 'sidecar process has exited';

export interface BackendReady {
  ready: boolean;
  error: string | null;
  running: boolean;
  devMode: boolean;
}

function exitText(payload: unknown): string {
  if (typeof payload === 'string' && payload.trim()) return payload;
  if (payload && typeof payload === 'object') {
    for (const key of ['reason', 'error', 'message']) {
      const v = (payload as Record<string, unknown>)[key];
      if (typeof v === 'string' && v.trim()) return v;
    }
  }
  return SIDECAR_EXITED_TEXT;
}

/** Applies the settings that must take effect at start: close-to-tray and a missing bearer token. */
async function applyStartSettings(): Promise<void> {
  try {
    const settings = await callBackend('get_settings');
    if (settings?.close_to_tray === true) {
      void invokeNative('set_close_to_tray', { enabled: true }).catch(() => undefined);
    }
  } catch {
    // the settings dialog reports a failed read; the start goes on without it
  }
  void fetchMissingBearerToken();
}

/** Asks for a bearer token when the account is connected but holds none (at start, and after
 * the setup wizard connected it); resolves once that is settled either way. */
export async function fetchMissingBearerToken(): Promise<void> {
  try {
    const state = await callBackend('get_app_state');
    if (state?.validation_status === true && state.has_bearer_token === false) {
      await callBackend('retrieve_token');
    }
  } catch {
    // the status bar shows the connection state on its own
  }
}

/** Waits for the sidecar: its ready event, or a poll of sidecar_is_ready, whichever comes first. */
export function useBackendReady(): BackendReady {
  const [devMode] = useState(() => isDemoMode() || !isNativeHost());
  const [ready, setReady] = useState(devMode);
  const [error, setError] = useState<string | null>(null);
  const startApplied = useRef(false);

  useEffect(() => {
    if (devMode) return;
    let disposed = false;
    let stopReadyEvent: (() => void) | null = null;

    const becomeReady = () => {
      if (disposed) return;
      stopReadyEvent?.();
      stopReadyEvent = null;
      setError(null);
      setReady(true);
    };
    const subscribeReady = () => {
      stopReadyEvent ??= onEvent('sidecar_ready', becomeReady);
    };

    subscribeReady();
    // A sidecar that dies after start must not leave the page looking connected.
    const stopExited = onEvent('sidecar_exited', (payload) => {
      if (disposed) return;
      setReady(false);
      setError(exitText(payload));
      subscribeReady();
    });

    void (async () => {
      for (let attempt = 0; attempt < READY_POLL_ATTEMPTS; attempt++) {
        if (disposed || !stopReadyEvent) return;
        let answer: boolean | null;
        try {
          answer = await invokeNative('sidecar_is_ready');
        } catch (e) {
          if (!disposed) setError(errorText(e));
          return;
        }
        if (disposed || !stopReadyEvent) return;
        if (answer === true) {
          becomeReady();
          return;
        }
        await new Promise((r) => setTimeout(r, READY_POLL_INTERVAL_MS));
      }
      // A sidecar that never says it is ready still gets the page going.
      if (!disposed && stopReadyEvent) becomeReady();
    })();

    return () => {
      disposed = true;
      stopReadyEvent?.();
      stopExited();
    };
  }, [devMode]);

  useEffect(() => {
    if (!ready || devMode || startApplied.current) return;
    startApplied.current = true;
    void applyStartSettings();
  }, [ready, devMode]);

  return { ready, error, running: ready, devMode };
}
