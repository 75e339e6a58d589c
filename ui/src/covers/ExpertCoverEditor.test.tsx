import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SenderInfo } from '../native/types';
import { advance } from '../test/helpers';
import { DEFAULT_FOOTER, EMPTY_SENDER_INFO, type ExpertDocument } from './coverConfig';
import ExpertCoverEditor from './ExpertCoverEditor';

const para = (text: string) => ({ type: 'paragraph', content: [{ type: 'text', text }] });
const doc = (...content: unknown[]): ExpertDocument => ({ type: 'doc', content });

const editorBox = () => screen.getByTestId('expert-cover-editor');
const preview = () => screen.getByTestId('cover-sheet-preview');
const button = (name: string) => screen.getByRole('button', { name });

async function setup(expertJson: ExpertDocument | null, senderInfo: SenderInfo = EMPTY_SENDER_INFO) {
  const onChange = vi.fn();
  const view = (json: ExpertDocument | null, sender = senderInfo) => (
    <ExpertCoverEditor expertJson={json} onExpertJsonChange={onChange} senderInfo={sender} footer={DEFAULT_FOOTER} />
  );
  const r = render(view(expertJson));
  await advance(0);
  return { onChange, rerender: (json: ExpertDocument | null, sender?: SenderInfo) => r.rerender(view(json, sender)) };
}

describe('ExpertCoverEditor', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('starts from the default template and reports it once it is edited', async () => {
    const { onChange } = await setup(null);
    expect(editorBox()).toHaveTextContent('Your Company Name');
    expect(preview()).toHaveTextContent('Your Company Name');
    expect(preview().querySelector('.cover-preview-content h1')).toHaveTextContent('COVER SHEET');
    expect(onChange).not.toHaveBeenCalled();
    expect(button('Undo')).toBeDisabled();
    expect(button('Redo')).toBeDisabled();
    act(() => button('―').click());
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange.mock.calls[0][0]).toMatchObject({
      type: 'doc',
      content: expect.arrayContaining([{ type: 'horizontalRule' }]),
    });
  });

  it('opens a stored document as it is, without reporting it back', async () => {
    const { onChange } = await setup(doc(para('Stored {{attn}}')));
    expect(editorBox()).toHaveTextContent('Stored {{attn}}');
    // the preview shows the placeholders as written
    expect(preview()).toHaveTextContent('Stored {{attn}}');
    expect(onChange).not.toHaveBeenCalled();
  });

  it('reports each edit with the toolbar state, and undoes it', async () => {
    const { onChange } = await setup(doc(para('Hello')));
    expect(button('B')).toHaveAttribute('aria-pressed', 'false');
    act(() => button('H1').click());
    const reported = onChange.mock.lastCall![0];
    expect(reported.content[0]).toMatchObject({ type: 'heading', attrs: { level: 1 } });
    expect(button('H1')).toHaveAttribute('aria-pressed', 'true');
    expect(preview().querySelector('h1')).toHaveTextContent('Hello');
    expect(button('Undo')).toBeEnabled();
    act(() => button('Undo').click());
    expect(onChange.mock.lastCall![0].content[0]).toMatchObject({ type: 'paragraph' });
    expect(button('Redo')).toBeEnabled();
  });

  it('takes a new document from outside, but not the echo of its own report', async () => {
    const { onChange, rerender } = await setup(doc(para('Hello')));
    act(() => button('H1').click());
    const own = onChange.mock.lastCall![0];
    await advance(1000); // past the editor's grouping of quick edits into one undo step
    act(() => rerender(own));
    // had the echo been laid over the content, the first undo would only take that back
    act(() => button('Undo').click());
    expect(editorBox().querySelector('h1')).toBeNull();
    act(() => rerender(doc(para('Loaded later'))));
    expect(editorBox()).toHaveTextContent('Loaded later');
    expect(preview()).toHaveTextContent('Loaded later');
    expect(onChange).toHaveBeenCalledTimes(2);
    act(() => rerender(null));
    expect(editorBox()).toHaveTextContent('Loaded later');
  });

  it('resets to the template of the current sender details and reports it', async () => {
    const { onChange, rerender } = await setup(doc(para('Mine')));
    act(() => rerender(doc(para('Mine')), { ...EMPTY_SENDER_INFO, company: 'Elm Pharmacy', phone: '555 0100' }));
    const reset = screen.getByTitle('Reset to default template');
    act(() => reset.click());
    expect(editorBox()).toHaveTextContent('Elm Pharmacy');
    expect(editorBox()).toHaveTextContent('555 0100');
    expect(editorBox()).not.toHaveTextContent('Mine');
    expect(JSON.stringify(onChange.mock.lastCall![0])).toContain('Elm Pharmacy');
  });
});
