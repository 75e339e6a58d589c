import { describe, expect, it } from 'vitest';
import {
  formatAccountToken,
  formatFaxNumber,
  formatPollCountdown,
  formatTokenRemaining,
  tokenBarTone,
  tokenRemainingPercent,
} from './format';

describe('formatAccountToken', () => {
  it.each([
    ['', ''],
    ['12345', '12345'],
    ['123456', '12345-6'],
    ['1234567890', '12345-67890'],
    ['12345-67890', '12345-67890'],
    ['12345678901', '12345-67890'],
    ['ab 12-34x5 6 7-8 9 0 99', '12345-67890'],
    ['no digits', ''],
  ])('%j shows as %j', (input, shown) => {
    expect(formatAccountToken(input)).toBe(shown);
  });
});

describe('formatFaxNumber', () => {
  it.each([
    ['5552010100', '(555) 201-0100'],
    ['15552010100', '(555) 201-0100'],
    ['+1 (555) 201-0100', '(555) 201-0100'],
    ['25552010100', '25552010100'],
    ['2010100', '2010100'],
  ])('%j shows as %j', (n, shown) => expect(formatFaxNumber(n)).toBe(shown));
});

describe('token countdown', () => {
  const now = Date.parse('2026-01-05T10:00:00Z');
  const at = (ms: number) => new Date(now + ms).toISOString();

  it.each([
    [90 * 60_000 + 30_000, '01:30', 'error'],
    [13 * 3_600_000 + 30_000, '13:00', 'success'],
    [8 * 3_600_000, '08:00', 'warning'],
    [100 * 3_600_000, '100:00', 'success'],
    [0, 'Expired', 'error'],
    [-60_000, 'Expired', 'error'],
  ])('%i ms ahead shows %s with a %s bar', (ms, text, tone) => {
    expect(formatTokenRemaining(at(ms), now)).toBe(text);
    expect(tokenBarTone(tokenRemainingPercent(at(ms), now))).toBe(tone);
  });

  it('measures the bar against a day, limited to 0..100', () => {
    expect(tokenRemainingPercent(at(90 * 60_000 + 30_000), now)).toBeCloseTo(6.28, 1);
    expect(tokenRemainingPercent(at(13 * 3_600_000 + 30_000), now)).toBeCloseTo(54.2, 1);
    expect(tokenRemainingPercent(at(48 * 3_600_000), now)).toBe(100);
    expect(tokenRemainingPercent(at(-1), now)).toBe(0);
  });

  it('does not call an unreadable expiry expired', () => {
    expect(formatTokenRemaining('soon', now)).toBe('--:--');
  });
});

describe('formatPollCountdown', () => {
  it.each([
    [0, 'now'],
    [-1, 'now'],
    [45, '45s'],
    [59, '59s'],
    [60, '1:00'],
    [245, '4:05'],
  ])('%i s shows %s', (s, text) => expect(formatPollCountdown(s)).toBe(text));
});
