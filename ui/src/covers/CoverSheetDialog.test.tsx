import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import { deferred, installBridge } from '../test/helpers';
import { CoverSheetDialog } from './CoverSheetDialog';

const stored = {
  sender_info: { company: 'Elm Pharmacy', address: '9 Elm St', phone: '555 0100', email: 'rx@elm.test' },
  footer: { mode: 'custom', custom_text: 'Please call back', hide_branding: false },
  editor_mode: 'simple',
  expert_json: null,
};

function setup(answer: FakeAnswer = stored, save: FakeAnswer = { ok: true }) {
  const bridge = installBridge({ sidecar: { get_cover_config: answer, save_cover_config: save } });
  const onClose = vi.fn();
  const view = (open: boolean) => <CoverSheetDialog open={open} onClose={onClose} />;
  const r = render(view(true));
  return { bridge, onClose, reopen: () => (r.rerender(view(false)), r.rerender(view(true))) };
}

const loaded = () => screen.findByRole('tablist');
const button = (name: string) => screen.getByRole('button', { name });
const field = (label: string) => screen.getByLabelText(label);
const brandingBox = () => screen.getByRole('checkbox', { name: 'Include a small “Sent by Quorvel” note on cover pages' });

describe('CoverSheetDialog', () => {
  it('loads the stored settings into the simple tab and saves them back with the edits', async () => {
    const { bridge, onClose } = setup();
    expect(screen.getByText('Loading cover sheet settings...')).toBeInTheDocument();
    expect(button('Save')).toBeDisabled();
    await loaded();
    expect(screen.queryByText('Loading cover sheet settings...')).not.toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Simple' })).toHaveAttribute('aria-selected', 'true');
    expect(field('Company / Organization Name')).toHaveValue('Elm Pharmacy');
    expect(field('Custom footer text')).toHaveValue('Please call back');
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('Please call back');

    fireEvent.change(field('Address'), { target: { value: '10 Elm St' } });
    expect(screen.getByTestId('cover-sheet-preview')).toHaveTextContent('10 Elm St');
    fireEvent.click(brandingBox());
    await act(async () => button('Save').click());

    expect(bridge.sidecarCalls('save_cover_config')).toEqual([
      {
        sender_info: { ...stored.sender_info, address: '10 Elm St' },
        footer: { mode: 'custom', custom_text: 'Please call back', hide_branding: true },
        editor_mode: 'simple',
        expert_json: null,
      },
    ]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('reads a footer mode it does not know as the default footer', async () => {
    setup({ ...stored, footer: { mode: 'fancy', custom_text: 'x' } });
    await loaded();
    expect(screen.getByRole('checkbox', { name: 'Use custom footer text' })).not.toBeChecked();
    expect(brandingBox()).toBeChecked();
  });

  it('opens the expert tab for an expert layout and saves the stored document unchanged', async () => {
    const expert = { type: 'doc', content: [{ type: 'paragraph', content: [{ type: 'text', text: 'Hi {{attn}}' }] }] };
    const { bridge } = setup({ ...stored, editor_mode: 'expert', expert_json: expert });
    await loaded();
    expect(screen.getByRole('tab', { name: 'Expert' })).toHaveAttribute('aria-selected', 'true');
    expect(screen.getByText('Expert Editor')).toBeInTheDocument();
    expect(await screen.findByTestId('expert-cover-editor')).toHaveTextContent('Hi {{attn}}');
    await act(async () => button('Save').click());
    expect(bridge.sidecarCalls('save_cover_config')[0]).toMatchObject({ editor_mode: 'expert', expert_json: expert });
  });

  it('saves an edited expert layout, and no document for an untouched template', async () => {
    const { bridge, reopen } = setup();
    await loaded();
    fireEvent.click(screen.getByRole('tab', { name: 'Expert' }));
    expect(await screen.findByTestId('expert-cover-editor')).toHaveTextContent('Elm Pharmacy');
    await act(async () => button('Save').click());
    expect(bridge.sidecarCalls('save_cover_config')[0]).toMatchObject({ editor_mode: 'expert', expert_json: null });

    reopen();
    await loaded();
    fireEvent.click(screen.getByRole('tab', { name: 'Expert' }));
    await screen.findByTestId('expert-cover-editor');
    act(() => screen.getByTitle('Horizontal rule').click());
    await act(async () => button('Save').click());
    const saved = bridge.sidecarCalls('save_cover_config')[1];
    expect(saved.editor_mode).toBe('expert');
    expect(saved.expert_json).toMatchObject({ type: 'doc' });
    expect(JSON.stringify(saved.expert_json)).toContain('Elm Pharmacy');
  });

  it('keeps the defaults when the settings cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    setup(reject('RPC timeout after 30s'));
    await loaded();
    expect(field('Company / Organization Name')).toHaveValue('');
    expect(button('Save')).toBeEnabled();
  });

  it('keeps the dialog and its edits when saving fails, with Saving... meanwhile', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const answer = deferred<unknown>();
    const { onClose } = setup(stored, () => answer.promise);
    await loaded();
    fireEvent.change(field('Phone'), { target: { value: '555 0199' } });
    act(() => button('Save').click());
    expect(button('Saving...')).toBeDisabled();
    await act(async () => answer.reject('sidecar returned error: footer.mode must be a text'));
    expect(onClose).not.toHaveBeenCalled();
    expect(button('Save')).toBeEnabled();
    expect(field('Phone')).toHaveValue('555 0199');
  });

  it('reloads over the values shown each time it opens', async () => {
    let answer: FakeAnswer = stored;
    const { reopen } = setup(() => answer);
    await loaded();
    fireEvent.change(field('Email'), { target: { value: 'typed@elm.test' } });
    answer = { editor_mode: 'simple' };
    reopen();
    await loaded();
    expect(field('Email')).toHaveValue('typed@elm.test');
    answer = { sender_info: { company: 'Oak Rx' } };
    reopen();
    await loaded();
    expect(field('Company / Organization Name')).toHaveValue('Oak Rx');
    expect(field('Email')).toHaveValue('');
  });

  it.each([
    ['Cancel', () => button('Cancel')],
    ['×', () => button('Close cover sheet settings')],
    ['the backdrop', () => screen.getByTestId('cover-sheet-backdrop')],
  ])('closes from %s without saving', async (_, target) => {
    const { bridge, onClose } = setup();
    await loaded();
    fireEvent.click(target());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(bridge.sidecarCalls('save_cover_config')).toEqual([]);
  });
});
