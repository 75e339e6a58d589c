import { describe, expect, it } from 'vitest';
import { buildMockFaxPdf } from './mockFaxPdf';

describe('buildMockFaxPdf', () => {
  it('writes a cross-reference table that points at every object', () => {
    const pdf = buildMockFaxPdf(4, 'Unknown', 'demo-005');
    const xref = Number(pdf.match(/startxref\n(\d+)\n%%EOF$/)![1]);
    expect(pdf.slice(xref, xref + 4)).toBe('xref');

    const entries = pdf.slice(xref).match(/^\d{10} 00000 n $/gm)!;
    expect(entries).toHaveLength(2 * 4 + 3);
    entries.forEach((e, k) => expect(pdf.slice(Number(e.slice(0, 10))).startsWith(`${k + 1} 0 obj`)).toBe(true));
    expect(pdf).toContain('/Size 12/');
    expect(pdf).toContain('/Count 4>>');
    expect(pdf).toContain('(Fax from Unknown (ID: demo-005) - Page 4 of 4) Tj');
  });

  it('gives each content stream its exact length', () => {
    for (const m of buildMockFaxPdf(2, 'Dr. Reyes', 'x').matchAll(/<<\/Length (\d+)>>stream\n([^\n]*)\nendstream/g)) {
      expect(m[2].length).toBe(Number(m[1]));
    }
  });
});
