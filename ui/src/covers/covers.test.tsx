import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { buildExpertCoverHtml } from './buildExpertCoverHtml';
import {
  BLANK_FIELD_LINE,
  BRANDING_LINE,
  DEFAULT_FOOTER,
  DEFAULT_FOOTER_TEXT,
  EMPTY_SENDER_INFO,
  defaultCoverSettings,
  mergeCoverAnswer,
  type CoverFooter,
} from './coverConfig';
import { CoverSheetPreview } from './CoverSheetPreview';
import { defaultCoverTemplate } from './coverTemplate';
import { FooterMessageEditor } from './FooterMessageEditor';
import { PreviewMagnifier } from './PreviewMagnifier';

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const doc = (...content: unknown[]) => ({ type: 'doc', content });

describe('CoverSheetPreview', () => {
  it.each<[string, Partial<CoverFooter>, string]>([
    ['default footer', {}, DEFAULT_FOOTER_TEXT],
    ['custom footer', { mode: 'custom', customText: 'Call us back' }, 'Call us back'],
    ['custom footer of blanks', { mode: 'custom', customText: '   ' }, DEFAULT_FOOTER_TEXT],
    ['custom text kept but default mode', { mode: 'default', customText: 'Call us back' }, DEFAULT_FOOTER_TEXT],
  ])('%s', (_, footer, shown) => {
    render(<CoverSheetPreview senderInfo={EMPTY_SENDER_INFO} footer={{ ...DEFAULT_FOOTER, ...footer }} />);
    expect(screen.getByText(shown)).toHaveClass('italic');
  });

  it.each([
    [{ email: 'rx@example.test' }, '| rx@example.test'],
    [{ phone: '555 0100' }, '555 0100'],
    [{ phone: '555 0100', email: 'rx@example.test' }, '555 0100 | rx@example.test'],
  ])('writes the contact line of %j as %j', (sender, line) => {
    render(<CoverSheetPreview senderInfo={{ ...EMPTY_SENDER_INFO, ...sender }} footer={DEFAULT_FOOTER} />);
    expect(screen.getByText(line, { normalizer: (t) => t })).toBeInTheDocument();
    expect(screen.getByTestId('cover-sender-divider')).toBeInTheDocument();
  });

  it('shows blank field lines, no divider without a sender, and the branding unless hidden', () => {
    const { rerender } = render(<CoverSheetPreview senderInfo={EMPTY_SENDER_INFO} footer={DEFAULT_FOOTER} />);
    expect(screen.getByText('COVER SHEET')).toBeInTheDocument();
    expect(screen.getByText('To / Attn:').parentElement).toHaveTextContent(`To / Attn: ${BLANK_FIELD_LINE}`);
    expect(screen.getByText('Memo:').parentElement).toHaveTextContent(`Memo: ${BLANK_FIELD_LINE}`);
    expect(screen.queryByTestId('cover-sender-divider')).not.toBeInTheDocument();
    expect(screen.getByText(BRANDING_LINE)).toBeInTheDocument();

    rerender(
      <CoverSheetPreview
        senderInfo={{ ...EMPTY_SENDER_INFO, company: 'Main St Pharmacy' }}
        toAttn="Dr. Lee"
        memo="Refill"
        footer={{ ...DEFAULT_FOOTER, hideBranding: true }}
      />,
    );
    expect(screen.getByText('Main St Pharmacy')).toHaveClass('font-bold');
    expect(screen.getByText('To / Attn:').parentElement).toHaveTextContent('To / Attn: Dr. Lee');
    expect(screen.getByText('Memo:').parentElement).toHaveTextContent('Memo: Refill');
    expect(screen.queryByText(BRANDING_LINE)).not.toBeInTheDocument();
  });

  it('puts an expert body in place of the simple layout, even an empty one, and keeps the footer', () => {
    const sender = { ...EMPTY_SENDER_INFO, company: 'Main St Pharmacy' };
    const { rerender } = render(<CoverSheetPreview senderInfo={sender} footer={DEFAULT_FOOTER} editorHtml="<h1>Custom</h1>" />);
    expect(screen.getByRole('heading', { name: 'Custom' })).toBeInTheDocument();
    expect(screen.queryByText('Main St Pharmacy')).not.toBeInTheDocument();
    rerender(<CoverSheetPreview senderInfo={sender} footer={DEFAULT_FOOTER} editorHtml="" />);
    expect(screen.queryByText('COVER SHEET')).not.toBeInTheDocument();
    expect(screen.getByText(DEFAULT_FOOTER_TEXT)).toBeInTheDocument();
    expect(screen.getByText(BRANDING_LINE)).toBeInTheDocument();
  });
});

describe('buildExpertCoverHtml', () => {
  const values = { company: 'Main St', address: '1 Main St', phone: '555', email: 'a@b.test', attn: '', memo: '' };

  it('fills each known placeholder with its value escaped and leaves other keys alone', () => {
    const html = buildExpertCoverHtml(doc(para('To: {{attn}} / {{fax}} / {{attn}}')), {
      ...values,
      attn: `Dr. Lee & <Partners> "Rx" 'Inc'`,
    });
    expect(html).toBe(
      '<p>To: Dr. Lee &amp; &lt;Partners&gt; &quot;Rx&quot; &#39;Inc&#39; / {{fax}} / Dr. Lee &amp; &lt;Partners&gt; &quot;Rx&quot; &#39;Inc&#39;</p>',
    );
  });

  it('replaces key after key, so a placeholder inside an earlier value is filled too', () => {
    const html = buildExpertCoverHtml(doc(para('{{company}}')), { ...values, company: 'Rx {{memo}}', memo: 'urgent' });
    expect(html).toBe('<p>Rx urgent</p>');
  });

  it('keeps text alignment and headings of the editor schema', () => {
    const heading = { type: 'heading', attrs: { level: 2, textAlign: 'center' }, content: [{ type: 'text', text: '{{company}}' }] };
    expect(buildExpertCoverHtml(doc(heading, { type: 'horizontalRule' }), values)).toBe(
      '<h2 style="text-align: center;">Main St</h2><hr>',
    );
  });

  it('gives an empty text for no document, and for one it cannot read, with a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(buildExpertCoverHtml(null, values)).toBe('');
    expect(warn).not.toHaveBeenCalled();
    expect(buildExpertCoverHtml(doc({ type: 'table' }), values)).toBe('');
    expect(warn).toHaveBeenCalledWith('buildExpertCoverHtml: generateHTML failed:', expect.anything());
  });
});

describe('defaultCoverTemplate', () => {
  it.each([
    [EMPTY_SENDER_INFO, ['Your Company Name', '123 Main St, Suite 100', '(555) 123-4567 | frontdesk@example-pharmacy.com']],
    [{ company: 'Main St Rx', address: '9 Elm', phone: '', email: 'rx@example.test' }, ['Main St Rx', '9 Elm', '>rx@example.test<']],
  ])('fills the template from %j', (sender, texts) => {
    const html = defaultCoverTemplate(sender);
    for (const t of texts) expect(html).toContain(t);
    expect(html).toContain('<h1 style="text-align: center">COVER SHEET</h1>');
  });
});

describe('mergeCoverAnswer', () => {
  const shown = {
    ...defaultCoverSettings(),
    senderInfo: { ...EMPTY_SENDER_INFO, company: 'Shown Rx' },
    editorMode: 'expert' as const,
    expertJson: doc(para('kept')),
  };

  it.each([
    ['a footer mode it does not know', { footer: { mode: 'fancy', custom_text: 'x' } }, { footer: { mode: 'default', customText: 'x', hideBranding: false } }],
    ['the page-side spellings', { senderInfo: { company: 'B' }, footer: { mode: 'custom', customText: 'y', hideBranding: true }, editorMode: 'simple', expertJson: null },
      { senderInfo: { ...EMPTY_SENDER_INFO, company: 'B' }, footer: { mode: 'custom', customText: 'y', hideBranding: true }, editorMode: 'simple', expertJson: null }],
    ['an empty answer', {}, {}],
    ['no answer', null, {}],
  ])('reads %s, keeping what the answer leaves out', (_, answer, changed) => {
    expect(mergeCoverAnswer(shown, answer)).toEqual({ ...shown, ...changed });
  });
});

describe('FooterMessageEditor', () => {
  function Harness({ onChange }: { onChange: (f: CoverFooter) => void }) {
    const [footer, setFooter] = useState<CoverFooter>({ ...DEFAULT_FOOTER, customText: 'Kept' });
    return (
      <FooterMessageEditor
        value={footer}
        onChange={(f) => {
          onChange(f);
          setFooter(f);
        }}
      />
    );
  }

  it('switches between the default text and a custom one, keeping the custom text', () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    const box = screen.getByRole('checkbox', { name: 'Use custom footer text' });
    expect(screen.getByText(`“${DEFAULT_FOOTER_TEXT}”`)).toBeInTheDocument();
    fireEvent.click(box);
    expect(screen.getByPlaceholderText('Enter your custom footer text...')).toHaveValue('Kept');
    fireEvent.change(screen.getByPlaceholderText('Enter your custom footer text...'), { target: { value: 'New' } });
    fireEvent.click(box);
    expect(onChange.mock.calls.map(([f]) => [f.mode, f.customText])).toEqual([
      ['custom', 'Kept'],
      ['custom', 'New'],
      ['default', 'New'],
    ]);
  });
});

describe('PreviewMagnifier', () => {
  function renderMagnifier() {
    render(
      <PreviewMagnifier>
        <p>Sheet text</p>
      </PreviewMagnifier>,
    );
    const content = screen.getByTestId('magnifier-content');
    content.getBoundingClientRect = () => ({ left: 100, top: 50, width: 200, height: 260 }) as DOMRect;
    return content;
  }

  it('copies the content on entering and centres the threefold copy on the pointer', () => {
    const content = renderMagnifier();
    fireEvent.mouseEnter(content, { clientX: 110, clientY: 60 });
    expect(screen.queryByTestId('magnifier-lens')).not.toBeInTheDocument();

    fireEvent.click(screen.getByTitle('Enable magnifier'));
    expect(content).toHaveStyle({ cursor: 'none' });
    fireEvent.mouseEnter(content, { clientX: 110, clientY: 60 });
    const lens = screen.getByTestId('magnifier-lens');
    const copy = screen.getByTestId('magnifier-copy');
    expect(copy).toHaveTextContent('Sheet text');
    expect(copy).toHaveStyle({ width: '200px', height: '260px', transform: 'scale(3)' });

    fireEvent.mouseMove(content, { clientX: 150, clientY: 110 });
    // pointer at (50, 60) inside the content: lens corner 90 px up and left, copy offset 90 - 3 × position
    expect(lens).toHaveStyle({ left: '-40px', top: '-30px', width: '180px', height: '180px', visibility: 'visible' });
    expect(copy).toHaveStyle({ left: '-60px', top: '-90px' });

    fireEvent.mouseLeave(content);
    expect(lens).toHaveStyle({ visibility: 'hidden' });
    fireEvent.click(screen.getByTitle('Disable magnifier'));
    expect(screen.queryByTestId('magnifier-lens')).not.toBeInTheDocument();
  });
});
