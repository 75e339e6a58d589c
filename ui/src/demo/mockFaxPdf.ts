// A small but real PDF for a demo fax: one line of text per page, so the viewer has something to
// draw without a fax service.

/** A PDF 1.4 of n US Letter pages reading "Fax from {sender} (ID: {faxId}) - Page i of n". */
export function buildMockFaxPdf(n: number, sender: string, faxId: string): string {
  const pageObject = (i: number) => 2 * i + 2;
  const kids = Array.from({ length: n }, (_, i) => `${pageObject(i + 1)} 0 R`).join(' ');
  const bodies: string[] = [
    '<</Type/Catalog/Pages 2 0 R>>',
    `<</Type/Pages/Kids[${kids}]/Count ${n}>>`,
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>',
  ];
  for (let i = 1; i <= n; i++) {
    const text = `BT /F1 16 Tf 50 742 Td (Fax from ${sender} (ID: ${faxId}) - Page ${i} of ${n}) Tj ET`;
    bodies.push(
      `<</Type/Page/MediaBox[0 0 612 792]/Parent 2 0 R/Resources<</Font<</F1 3 0 R>>>>/Contents ${pageObject(i) + 1} 0 R>>`,
      `<</Length ${text.length}>>stream\n${text}\nendstream\n`,
    );
  }
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  bodies.forEach((body, k) => {
    offsets.push(out.length);
    out += `${k + 1} 0 obj${body}endobj\n`;
  });
  const size = bodies.length + 1;
  const xref = out.length;
  out += `xref\n0 ${size}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer<</Size ${size}/Root 1 0 R>>\nstartxref\n${xref}\n%%EOF`;
  return out;
}
