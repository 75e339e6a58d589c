// The page's command bridge: every component reaches the core and the sidecar through here.
import { invoke, isNativeHost, listen } from './bridge';
import {
  NATIVE_COMMANDS,
  RELOAD_AFTER_COMMANDS,
  type BackendArgs,
  type BackendMethod,
  type BackendNativeCommand,
  type BackendResult,
  type BridgeEvent,
  type BridgeEvents,
  type NativeCommands,
} from './commands';

const DEMO_DELAY_MS = 50;
const nativeSet: ReadonlySet<string> = new Set(NATIVE_COMMANDS);
const reloadSet: ReadonlySet<string> = new Set(RELOAD_AFTER_COMMANDS);

let demoMode = false;
let mockModule: Promise<typeof import('../demo/mockBackend')> | null = null;

export function isDemoMode(): boolean {
  return demoMode;
}

/** Switches the page to demo mode for the rest of its life: every call is answered by the mock. */
export function enterDemoMode(): void {
  demoMode = true;
  installBus();
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function mockAnswer(name: string, args: object): Promise<any> {
  mockModule ??= import('../demo/mockBackend');
  const [mock] = await Promise.all([mockModule, delay(DEMO_DELAY_MS)]);
  const answer = mock.getMockResponse(name, args as Record<string, unknown>);
  console.log(`[mock] ${name} →`, answer);
  return answer;
}

/** Sends a native command to the core or a method to the sidecar, by name. */
export async function callBackend<K extends BackendMethod>(
  name: K,
  args?: BackendArgs<K>,
): Promise<BackendResult<K>> {
  const params: object = args ?? {};
  if (demoMode) return mockAnswer(name, params);
  if (nativeSet.has(name)) {
    const command = name as BackendNativeCommand;
    const result = await invoke(command, params as NativeCommands[typeof command]['args']);
    if (reloadSet.has(name)) {
      try {
        await invoke('sidecar_rpc', { method: 'reload_config', params: {} });
      } catch (e) {
        console.warn(`[sidecar] reload_config after ${name} failed:`, e);
      }
    }
    return result as BackendResult<K>;
  }
  return invoke('sidecar_rpc', { method: name, params }) as Promise<BackendResult<K>>;
}

type DirectCommand = 'sidecar_is_ready' | 'set_close_to_tray' | 'get_close_to_tray' | 'select_fax_files';

/** A core command the page calls directly, outside demo routing; null in a plain browser. */
export async function invokeNative<K extends DirectCommand>(
  name: K,
  args?: NativeCommands[K]['args'],
): Promise<NativeCommands[K]['result'] | null> {
  if (!isNativeHost()) return null;
  return invoke(name, (args ?? {}) as NativeCommands[K]['args']);
}

// In-page event bus of the demo and of plain-browser runs: window event "mock-sidecar-event"
// whose detail is {event, data}.
type Handler = (payload: any) => void;
const busHandlers = new Map<string, Set<Handler>>();
let busInstalled = false;

function installBus(): void {
  if (busInstalled || typeof window === 'undefined') return;
  busInstalled = true;
  window.addEventListener('mock-sidecar-event', (ev) => {
    const detail = (ev as CustomEvent<{ event?: string; data?: unknown } | null>).detail;
    const name = detail?.event;
    if (!name) return;
    for (const h of [...(busHandlers.get(name) ?? [])]) {
      try {
        h(detail.data);
      } catch (e) {
        console.error(`Mock event handler error for ${name}:`, e);
      }
    }
  });
}

/** Publishes an event on the in-page bus, as the demo does. */
export function publishDemoEvent(event: string, data?: unknown): void {
  window.dispatchEvent(new CustomEvent('mock-sidecar-event', { detail: { event, data } }));
}

/** Calls handler for every event of that name from the core and from the in-page bus. */
export function onEvent<E extends BridgeEvent>(
  event: E,
  handler: (payload: BridgeEvents[E]) => void,
): () => void {
  installBus();
  let set = busHandlers.get(event);
  if (!set) busHandlers.set(event, (set = new Set()));
  set.add(handler as Handler);

  let cancelled = false;
  let stop: (() => void) | null = null;
  if (isNativeHost()) {
    listen(event, handler).then(
      (unlisten) => {
        if (cancelled) unlisten();
        else stop = unlisten;
      },
      (e) => console.warn(`onEvent(${event}) subscribe failed:`, e),
    );
  }
  return () => {
    if (cancelled) return;
    cancelled = true;
    busHandlers.get(event)?.delete(handler as Handler);
    stop?.();
  };
}

/** Text of a rejection: the bridge rejects with plain strings, other code with Error objects. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Test hook: back to the state of a fresh page load. */
export function resetBackendForTests(): void {
  demoMode = false;
  busHandlers.clear();
}
