import { describe, expect, it } from 'vitest';
import { companyBuckets, filterFaxInput, formatFaxDisplay, groupSummaries, matchesSearch, type Contact } from './contacts';

const c = (id: string, extra: Partial<Contact> = {}): Contact => ({ id, name: `N${id}`, fax: '', ...extra });

describe('contact display and search', () => {
  it.each([
    ['15551234567', '(555) 123-4567'],
    ['5551234567', '(555) 123-4567'],
    ['+1 (555) 123-4567', '(555) 123-4567'],
    ['555-1234', '555-1234'],
    ['25551234567', '25551234567'],
    ['', ''],
  ])('formatFaxDisplay(%j) is %j', (stored, shown) => expect(formatFaxDisplay(stored)).toBe(shown));

  it('keeps only digits and number punctuation in a fax field', () => {
    expect(filterFaxInput('a(555) 12x3-4567+ ext.9')).toBe('(555) 123-4567+ 9');
  });

  it.each([
    ['acme', true],
    ['ACME', true],
    ['555-01', true],
    ['55501', false],
    ['clinic', false],
  ])('a search for %j matches a contact of "Acme Health" with fax 555-0100: %s', (search, hit) => {
    expect(matchesSearch(c('1', { name: 'Dr. Lee', company: 'Acme Health', fax: '555-0100' }), search)).toBe(hit);
  });
});

describe('derived views', () => {
  it('counts trimmed group names once per contact entry and sorts them', () => {
    const list = [c('1', { groups: [' Vendors', 'clinics'] }), c('2', { groups: ['Vendors', ''] }), c('3')];
    expect(groupSummaries(list)).toEqual([
      { name: 'clinics', memberCount: 1 },
      { name: 'Vendors', memberCount: 2 },
    ]);
  });

  it('puts companies in name order and the contacts without one last', () => {
    const list = [c('1', { company: 'Zeta ' }), c('2'), c('3', { company: 'alpha' }), c('4', { company: 'Zeta' })];
    expect(companyBuckets(list).map((b) => [b.company, b.contacts.map((x) => x.id)])).toEqual([
      ['alpha', ['3']],
      ['Zeta', ['1', '4']],
      [null, ['2']],
    ]);
  });
});
