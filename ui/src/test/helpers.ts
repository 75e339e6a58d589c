import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { FakeBridge, type FakeAnswer } from '../native/fakeBridge';

/** Moves fake time on and lets every promise settle that it unblocks. */
export async function advance(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** The fake bridge, delivering its events inside act() as React expects of outside updates. */
class ActBridge extends FakeBridge {
  emit(event: string, payload: unknown = null): void {
    act(() => super.emit(event, payload));
  }
}

export function installBridge(init?: {
  commands?: Record<string, FakeAnswer>;
  sidecar?: Record<string, FakeAnswer>;
}): FakeBridge {
  return new ActBridge(init).install();
}

/** A promise with its settle functions, for answers a test releases by hand. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
