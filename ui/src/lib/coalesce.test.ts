import { describe, expect, it } from 'vitest';
import { coalesce } from './coalesce';

function deferredRuns() {
  const pending: (() => void)[] = [];
  let started = 0;
  const run = () => {
    started += 1;
    return new Promise<void>((resolve) => pending.push(resolve));
  };
  return { run, pending, started: () => started };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('coalesce', () => {
  it('runs a burst of triggers as one run in flight and one queued behind it', async () => {
    const d = deferredRuns();
    const trigger = coalesce(d.run);
    const first = trigger();
    const rest = Array.from({ length: 99 }, () => trigger());
    expect(d.started()).toBe(1);
    d.pending[0]();
    await first;
    await settle();
    expect(d.started()).toBe(2);
    d.pending[1]();
    await Promise.all(rest);
    expect(d.started()).toBe(2);
  });

  it('starts afresh once everything has settled, and a failed run does not stop the next', async () => {
    let calls = 0;
    const trigger = coalesce(async () => {
      calls += 1;
      if (calls === 1) throw new Error('offline');
    });
    await expect(trigger()).rejects.toThrow('offline');
    await trigger();
    expect(calls).toBe(2);
  });
});
