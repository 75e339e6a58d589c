import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../test/helpers';
import { lazyModule } from './lazyModule';

describe('lazyModule', () => {
  it('fetches once for every early use, then calls straight through', async () => {
    const answer = deferred<{ n: number }>();
    const fetch = vi.fn(() => answer.promise);
    const lazy = lazyModule('m', fetch);
    const seen: number[] = [];
    lazy.run((m) => seen.push(m.n));
    lazy.run((m) => seen.push(m.n + 1));
    expect(lazy.current()).toBeNull();
    answer.resolve({ n: 1 });
    await lazy.load();
    expect(seen).toEqual([1, 2]);
    lazy.run((m) => seen.push(m.n + 2));
    expect(seen).toEqual([1, 2, 3]);
    expect(fetch).toHaveBeenCalledTimes(1);
  });

  it('tries a failed fetch again on the next use', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const fetch = vi.fn().mockRejectedValueOnce(new Error('offline')).mockResolvedValueOnce({ n: 7 });
    const lazy = lazyModule('m', fetch);
    const use = vi.fn();
    lazy.run(use);
    await expect(lazy.load()).rejects.toThrow('offline');
    expect(warn).toHaveBeenCalledWith('m: could not load:', expect.any(Error));
    expect(use).not.toHaveBeenCalled();
    await expect(lazy.load()).resolves.toEqual({ n: 7 });
    expect(lazy.current()).toEqual({ n: 7 });
  });
});
