// A stand-in for the bridge the Quorvel window injects: a table of answers per command and
// sidecar method, a record of every call, and events pushed by the test or by a script.
import type { QuorvelBridge } from './bridge';

export type FakeAnswer = unknown | ((args: any) => unknown | Promise<unknown>);

export interface FakeCall {
  name: string;
  args: any;
}

export interface ScriptedEvent {
  afterMs: number;
  event: string;
  payload: unknown;
}

/** Rejection value for a table entry: the bridge rejects with plain text. */
export class FakeRejection {
  constructor(readonly text: string) {}
}
export const reject = (text: string) => new FakeRejection(text);

export class FakeBridge implements QuorvelBridge {
  /** Answers of the core's and the shell's commands, by command name. */
  commands: Record<string, FakeAnswer> = {};
  /** Answers of sidecar methods (reached through sidecar_rpc), by method name. */
  sidecar: Record<string, FakeAnswer> = {};
  calls: FakeCall[] = [];
  private listeners = new Map<string, Map<number, (payload: any) => void>>();
  private nextId = 1;
  private timers: ReturnType<typeof setTimeout>[] = [];

  constructor(init?: { commands?: Record<string, FakeAnswer>; sidecar?: Record<string, FakeAnswer> }) {
    Object.assign(this.commands, init?.commands);
    Object.assign(this.sidecar, init?.sidecar);
  }

  async invoke(name: string, args: object): Promise<any> {
    const copy = JSON.parse(JSON.stringify(args ?? {}));
    this.calls.push({ name, args: copy });
    if (name === 'sidecar_rpc') {
      const { method, params } = copy as { method: string; params?: unknown };
      return this.answer(this.sidecar, method, params ?? {}, `unknown method: ${method}`);
    }
    return this.answer(this.commands, name, copy, `Command ${name} not found`);
  }

  private async answer(table: Record<string, FakeAnswer>, name: string, args: unknown, missing: string) {
    if (!(name in table)) {
      if (name.startsWith('plugin:')) return null;
      throw missing;
    }
    const entry = table[name];
    const value = typeof entry === 'function' ? await (entry as (a: unknown) => unknown)(args) : entry;
    if (value instanceof FakeRejection) throw value.text;
    return value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  async listen(event: string, handler: (payload: any) => void): Promise<number> {
    const id = this.nextId++;
    let map = this.listeners.get(event);
    if (!map) this.listeners.set(event, (map = new Map()));
    map.set(id, handler);
    return id;
  }

  async unlisten(event: string, id: number): Promise<void> {
    this.listeners.get(event)?.delete(id);
  }

  /** Pushes a native event to every current listener. */
  emit(event: string, payload: unknown = null): void {
    for (const h of [...(this.listeners.get(event)?.values() ?? [])]) h(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  /** Plays events after the given delays (fake timers in tests, real ones in a browser run). */
  script(events: ScriptedEvent[]): void {
    for (const e of events) this.timers.push(setTimeout(() => this.emit(e.event, e.payload), e.afterMs));
  }

  callsOf(name: string): any[] {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  /** Params of every sidecar_rpc call of that method. */
  sidecarCalls(method: string): any[] {
    return this.calls
      .filter((c) => c.name === 'sidecar_rpc' && c.args.method === method)
      .map((c) => c.args.params);
  }

  install(): this {
    window.__QUORVEL__ = this;
    return this;
  }

  uninstall(): void {
    for (const t of this.timers) clearTimeout(t);
    if (window.__QUORVEL__ === this) delete window.__QUORVEL__;
  }
}
