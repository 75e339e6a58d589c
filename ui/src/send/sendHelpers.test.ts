import { describe, expect, it } from 'vitest';
import type { ContactRecord } from '../native/types';
import { buildPreviewItems, fileNameOf, formatFileSize, isFaxFileName, type FaxAttachment } from './attachments';
import { estimateBatchDuration } from './batch';
import { MAX_SUGGESTIONS, matchContacts, recipientPartsOf } from './RecipientFields';

describe('send panel helpers', () => {
  it.each([
    ['scan.PDF', true],
    ['photo.JpEg', true],
    ['page.tiff', true],
    ['letter.docx', true],
    ['notes.rtf', false],
    ['archive.pdf.zip', false],
    ['pdf', false],
  ])('isFaxFileName(%s) is %s', (name, ok) => expect(isFaxFileName(name)).toBe(ok));

  it.each([
    [0, ''],
    [-5, ''],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1_048_575, '1024.0 KB'],
    [1_572_864, '1.5 MB'],
  ])('formatFileSize(%d) is "%s"', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));

  it.each([
    ['C:\\Users\\front\\Scans\\rx 12.pdf', 'rx 12.pdf'],
    ['/home/front/faxes/a.png', 'a.png'],
    ['D:/mixed\\path/b.tif', 'b.tif'],
  ])('names %s by its last segment', (path, name) => expect(fileNameOf(path)).toBe(name));

  it.each([
    ['+1 (555) 123-4567', { area: '555', prefix: '123', line: '4567' }],
    ['555.123.4567', { area: '555', prefix: '123', line: '4567' }],
    ['123-4567', null],
    ['25551234567', null],
  ])('splits the hand-off %s', (fax, parts) => expect(recipientPartsOf(fax)).toEqual(parts));

  it.each([
    [1, 'about 1 second'],
    [12, 'about 9 seconds'],
    [13, 'about 10 seconds'],
    [16, 'about 10 seconds'],
    [17, 'about 15 seconds'],
    [78, 'about 60 seconds'],
    [79, 'about 1 minute'],
    [80, 'about 1 minute'],
    [81, 'about 2 minutes'],
  ])('estimates %d recipients as %s', (n, text) => expect(estimateBatchDuration(n)).toBe(text));

  it('lists the cover, every page of a multi-page file and a single page under its bare name', () => {
    const files: FaxAttachment[] = [
      { name: 'rx.pdf', path: '/f/rx.pdf', size: 0 },
      { name: 'id.png', path: '/f/id.png', size: 0 },
      { name: 'letter.docx', path: '/f/letter.docx', size: 0 },
    ];
    const items = buildPreviewItems(files, [3, 1, 0], true);
    expect(items.map((i) => i.label)).toEqual([
      'Cover Sheet',
      'rx.pdf — Page 1',
      'rx.pdf — Page 2',
      'rx.pdf — Page 3',
      'id.png',
      'letter.docx',
    ]);
    expect(items[3]).toEqual({ type: 'attachment', label: 'rx.pdf — Page 3', attIndex: 0, pageInAtt: 2 });
  });

  it('suggests contacts by fax prefix or by name, at most five, in contact order', () => {
    const contacts: ContactRecord[] = [
      { id: '1', name: 'Pharmacy 12', fax: '5559990000' },
      { id: '2', name: 'Dr Lee', fax: '1 (120) 555-0101' },
      ...Array.from({ length: 6 }, (_, i) => ({ id: `x${i}`, name: `Clinic ${i}`, fax: `12055501${i}0` })),
    ];
    expect(matchContacts(contacts, '12').map((c) => c.id)).toEqual(['1', '2', 'x0', 'x1', 'x2']);
    expect(matchContacts(contacts, '12')).toHaveLength(MAX_SUGGESTIONS);
    expect(matchContacts(contacts, '555999').map((c) => c.id)).toEqual(['1']);
    expect(matchContacts(contacts, '')).toEqual([]);
  });
});
