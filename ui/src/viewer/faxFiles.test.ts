import { describe, expect, it } from 'vitest';
import { base64ToBytes, faxSaveFileName } from './faxFiles';

describe('faxSaveFileName', () => {
  it.each([
    { number: '(555) 201-0199', date: '2025-03-07 09:05 AM', id: 'fx-1', name: '5552010199_2025-03-07-09-05-AM_fx-1' },
    { number: 'Anonymous', date: '3/7/2025, 9:05:00 PM', id: '42', name: 'fax_3-7-2025-9-05-00-PM_42' },
    { number: '', date: 'Mar 7 -- 2025', id: 'x', name: 'fax_Mar-7-2025_x' },
  ])('names $number on $date "$name"', ({ name, ...fax }) => {
    expect(faxSaveFileName(fax)).toBe(name);
  });
});

describe('base64ToBytes', () => {
  it('keeps every byte value', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64ToBytes(btoa(String.fromCharCode(...all)))).toEqual(all);
  });
});
