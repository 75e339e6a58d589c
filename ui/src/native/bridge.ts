// The only code that reaches the object the Quorvel window injects at document start.
import type { ArgsOf, BridgeCommand, BridgeEvent, BridgeEvents, ResultOf } from './commands';

export interface QuorvelBridge {
  invoke(name: string, args: object): Promise<any>;
  listen(event: string, handler: (payload: any) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __QUORVEL__?: QuorvelBridge;
  }
}

/** True inside the application window; false in a plain browser. The shell injects the bridge
 * before any page script runs and never removes it, so reading it on each call is the same as
 * reading it once at load. */
export function isNativeHost(): boolean {
  return typeof window !== 'undefined' && window.__QUORVEL__ !== undefined;
}

function bridge(): QuorvelBridge {
  const b = typeof window !== 'undefined' ? window.__QUORVEL__ : undefined;
  if (!b) throw 'not running inside the Quorvel window';
  return b;
}

function withoutUndefined(args: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

/** Typed call of a core or framework command. Rejects with the command's error text. */
export function invoke<K extends BridgeCommand>(name: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  try {
    return bridge().invoke(name, withoutUndefined(args)) as Promise<ResultOf<K>>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Subscribes to a native event; resolves with a function that ends the subscription. */
export async function listen<E extends BridgeEvent>(
  event: E,
  handler: (payload: BridgeEvents[E]) => void,
): Promise<() => void> {
  const b = bridge();
  const id = await b.listen(event, handler);
  return () => {
    void b.unlisten(event, id).catch(() => undefined);
  };
}
