import { describe, expect, it } from 'vitest';
import { pickDpi, pickMode, pickSource, sourceFields } from './scanChoice';

const modes = (...values: number[]) => values.map((value) => ({ value, label: `m${value}` }));

describe('scan settings defaults', () => {
  it.each([
    [[150, 200, 300, 600], {}, 300],
    [[200, 400], {}, 200],
    [[150, 200, 300, 600], { dpi: 600 }, 600],
    [[150, 600], { dpi: 1200 }, 150],
    [[], { dpi: 600 }, 300],
  ])('resolution from %j with preference %j is %d', (options, preferred, expected) => {
    expect(pickDpi(options, preferred)).toBe(expected);
  });

  it.each([
    [modes(4, 2, 1), {}, 4],
    [modes(2, 1), {}, 2],
    [modes(1, 16), {}, 1],
    [modes(4, 2, 1), { mode: 1 }, 1],
    [[], {}, null],
  ])('mode from %j with preference %j is %s', (options, preferred, expected) => {
    expect(pickMode(options, preferred)).toBe(expected);
  });

  const sources = [
    { value: 2, label: 'Flatbed Glass', source: 'flatbed' },
    { value: 1, label: 'Document Feeder', source: 'adf' },
    { value: 5, label: 'Document Feeder (Duplex)', source: 'duplex' },
  ];
  it.each([
    [sources, {}, 1],
    [sources, { select_val: 5 }, 5],
    [sources.slice(0, 1), { select_val: 9 }, 2],
    [[], {}, null],
  ])('source from %j with preference %j is %s', (options, preferred, expected) => {
    expect(pickSource(options, preferred)).toBe(expected);
  });

  it.each([
    [sources[2], { source: 'adf', duplex: true, selectVal: 5 }],
    [sources[0], { source: 'flatbed', duplex: false, selectVal: 2 }],
    [{ value: 3, label: 'Other' }, { source: 'auto', duplex: false, selectVal: 3 }],
    [undefined, { source: 'auto', duplex: false, selectVal: 0 }],
  ])('starting from source %j sends %j', (option, expected) => {
    expect(sourceFields(option)).toEqual(expected);
  });
});
