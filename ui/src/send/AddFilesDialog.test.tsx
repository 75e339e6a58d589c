import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject } from '../native/fakeBridge';
import { enterDemoMode } from '../native/backend';
import { advance, installBridge } from '../test/helpers';
import { AddFilesDialog } from './AddFilesDialog';

function renderDialog() {
  const onFilesAdded = vi.fn();
  const onClose = vi.fn();
  render(<AddFilesDialog open onClose={onClose} onFilesAdded={onFilesAdded} />);
  return { onFilesAdded, onClose };
}

const file = (name: string, size: number) => new File([new Uint8Array(size)], name);

describe('AddFilesDialog', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('stages the picked paths of the native picker and confirms them', async () => {
    const bridge = installBridge({ commands: { select_fax_files: { paths: ['C:\\rx\\a.pdf', 'C:\\rx\\b.tif'] } } });
    const { onFilesAdded } = renderDialog();
    expect(screen.getByRole('button', { name: 'Add files' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Browse Files' }));
    await advance(0);
    expect(screen.getByText('Files to add (2)')).toBeInTheDocument();
    bridge.commands.select_fax_files = reject('dialog failed');
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fireEvent.click(screen.getByRole('button', { name: 'Browse More' }));
    await advance(0);
    expect(log).toHaveBeenCalledWith('select_fax_files failed:', 'dialog failed');
    expect(screen.getByRole('alert')).toHaveTextContent('dialog failed');
    fireEvent.click(screen.getByRole('button', { name: 'Remove b.tif' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add 1 file' }));
    expect(onFilesAdded).toHaveBeenCalledWith([{ name: 'a.pdf', path: 'C:\\rx\\a.pdf', size: 0 }]);
  });

  it('shows why the picker refused the chosen files, until the next pick', async () => {
    const refusal = 'The name of the chosen item is not valid UTF-8 text, so Quorvel cannot use it: Rezept\uFFFD.pdf. Rename it or choose another.';
    const bridge = installBridge({ commands: { select_fax_files: reject(refusal) } });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Browse Files' }));
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(refusal);
    bridge.commands.select_fax_files = { paths: ['/home/ann/rx.pdf'] };
    fireEvent.click(screen.getByRole('button', { name: 'Browse Files' }));
    await advance(0);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByText('Files to add (1)')).toBeInTheDocument();
  });

  it('outside the shell takes fax files from the browser input with their sizes', async () => {
    const { onFilesAdded } = renderDialog();
    const input = screen.getByTestId('add-files-input') as HTMLInputElement;
    const click = vi.spyOn(input, 'click');
    fireEvent.click(screen.getByRole('button', { name: 'Browse Files' }));
    expect(click).toHaveBeenCalled();
    fireEvent.change(input, { target: { files: [file('scan.PDF', 2048), file('virus.exe', 10)] } });
    expect(screen.getByText('2.0 KB')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Add 1 file' }));
    expect(onFilesAdded.mock.calls[0][0]).toMatchObject([{ name: 'scan.PDF', path: '', size: 2048 }]);
    expect(onFilesAdded.mock.calls[0][0][0].fileBlob).toBeInstanceOf(File);
  });

  it('takes page drops only in demo mode', () => {
    renderDialog();
    const area = screen.getByTestId('add-files-drop');
    const dataTransfer = { files: [file('a.pdf', 5)], types: ['Files'] };
    fireEvent.drop(area, { dataTransfer });
    expect(screen.queryByText(/Files to add/)).not.toBeInTheDocument();
    enterDemoMode();
    fireEvent.dragOver(area, { dataTransfer });
    expect(screen.getByText('Drop files to stage')).toBeInTheDocument();
    fireEvent.drop(area, { dataTransfer });
    expect(screen.getByText('Files to add (1)')).toBeInTheDocument();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the backdrop', () => fireEvent.click(screen.getByTestId('add-files-backdrop'))],
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
  ])('closes on %s without adding', (_, close) => {
    const { onClose, onFilesAdded } = renderDialog();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onFilesAdded).not.toHaveBeenCalled();
  });
});
