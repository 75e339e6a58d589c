import { describe, expect, it } from 'vitest';
import { detectNumberIssues, formatJobNumber, formatJobTime, jobFileName, splitFaxNumberParts } from './outboxJobs';

describe('detectNumberIssues', () => {
  it.each([
    ['555-1234', ['Only 7 digits — missing area code.'], ['Add area code 405: (405) 555-1234', 'Add area code 918: (918) 555-1234']],
    ['555x5551234', ['Contains letters or special characters.'], ['Use cleaned digits: (555) 555-1234']],
    ['1 (555) 555-1234', ['11 digits with leading 1 — may be a country code prefix.'], ['Strip leading 1: (555) 555-1234']],
    ['1555555123499', ['Too many digits (13).'], ['Use first 10 after leading 1: (555) 555-1234']],
    ['5555551234999', ['Too many digits (13).'], ['Use first 10 digits: (555) 555-1234']],
    ['0000000', ['Only 7 digits — missing area code.', 'Number is all zeros.'], ['Add area code 405: (405) 000-0000', 'Add area code 918: (918) 000-0000']],
    ['12', ['Only 2 digits — incomplete number.'], []],
    ['1', ['Only 1 digit — incomplete number.'], []],
    ['', [], []],
    ['(555) 555-1234', [], []],
  ])('%j', (text, issues, labels) => {
    const found = detectNumberIssues(text);
    expect(found.issues).toEqual(issues);
    expect(found.suggestions.map((s) => s.label)).toEqual(labels);
    for (const s of found.suggestions) expect(s.digits).toMatch(/^\d{10}$/);
  });
});

describe('splitFaxNumberParts', () => {
  it.each([
    ['555-1234', { area: '', prefix: '555', suffix: '1234' }],
    ['15555551234', { area: '555', prefix: '555', suffix: '1234' }],
    // more than eleven digits keep their leading 1: the fields show what was stored
    ['1555555123499', { area: '155', prefix: '555', suffix: '5123' }],
    ['55512', { area: '555', prefix: '12', suffix: '' }],
  ])('%j', (text, parts) => {
    expect(splitFaxNumberParts(text)).toEqual(parts);
  });
});

describe('job formatting', () => {
  it.each([
    ['15555550301', '(555) 555-0301'],
    ['5555550301', '(555) 555-0301'],
    ['555-0301', '555-0301'],
  ])('formatJobNumber(%j)', (text, shown) => expect(formatJobNumber(text)).toBe(shown));

  it.each([
    ['C:\\Faxes\\referral.pdf', 'referral.pdf'],
    ['/home/u/out/cover.pdf', 'cover.pdf'],
    ['/home/u/out/', '/home/u/out/'],
  ])('jobFileName(%j)', (path, name) => expect(jobFileName(path)).toBe(name));

  it('shows a creation time it cannot read as it came', () => {
    expect(formatJobTime('yesterday-ish')).toBe('yesterday-ish');
    expect(formatJobTime('2026-03-08T14:15:00')).toMatch(/15/);
  });
});
