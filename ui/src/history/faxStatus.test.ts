import { describe, expect, it } from 'vitest';
import { faxSourceBadge, faxStatusLabel, faxStatusTone } from './faxStatus';

describe('fax status', () => {
  it.each([
    ['Downloaded', 'Downloaded', 'success'],
    ['DELIVERED', 'Delivered', 'success'],
    ['Not Downloaded', 'Not Downloaded', 'error'],
    ['not_downloaded', 'Not Downloaded', 'error'],
    ['failed', 'Failed', 'error'],
    ['Pending', 'Pending', 'warning'],
    ['unavailable', 'Unavailable', 'warning'],
    ['Partially Sent', 'Partially Sent', 'secondary'],
    ['', '', 'secondary'],
  ])('%j reads %j in the %s tone', (status, label, tone) => {
    expect(faxStatusLabel(status)).toBe(label);
    expect(faxStatusTone(status)).toBe(tone);
  });
});

describe('fax source badges', () => {
  it.each([
    ['crx', 'CRx', 'Auto-sent by Computer-Rx integration'],
    ['lrx', 'LRx', 'Auto-sent by Liberty Rx integration'],
  ])('%s shows %s', (source, label, tooltip) => {
    expect(faxSourceBadge(source)).toMatchObject({ label, tooltip });
  });

  it.each([undefined, '', 'CRX', 'manual', 'toString', 'constructor'])('%j shows no badge', (source) => {
    expect(faxSourceBadge(source)).toBeUndefined();
  });
});
