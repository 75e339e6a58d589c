import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Modal, type ModalProps } from './Modal';

function renderModal(props: Partial<ModalProps> = {}) {
  const onClose = vi.fn();
  render(
    <Modal layer="z-50" className="w-[400px] p-5" testId="backdrop" labelledBy="t" onClose={onClose} {...props}>
      <p>Body text</p>
    </Modal>,
  );
  return onClose;
}

describe('Modal', () => {
  it.each([
    ['a click on the backdrop', {}, () => screen.getByTestId('backdrop'), 1],
    ['a click inside the box', {}, () => screen.getByText('Body text'), 0],
    ['a backdrop click when it may not close', { closeOnBackdrop: false }, () => screen.getByTestId('backdrop'), 0],
  ] as const)('closes on %s only where it should', (_, props, target, calls) => {
    const onClose = renderModal(props);
    fireEvent.click(target());
    expect(onClose).toHaveBeenCalledTimes(calls);
  });

  it('leaves a backdrop without a close handler inert', () => {
    renderModal({ onClose: undefined });
    fireEvent.click(screen.getByTestId('backdrop'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('names the dialog by its header title and closes by the header button even when the backdrop may not', () => {
    const onClose = renderModal({
      title: 'Log Viewer',
      closeLabel: 'Close log viewer',
      closeOnBackdrop: false,
      headerActions: <button type="button">Copy All</button>,
    });
    const dialog = screen.getByRole('dialog', { name: 'Log Viewer' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    const buttons = within(dialog).getAllByRole('button');
    expect(buttons.map((b) => b.textContent || b.getAttribute('aria-label'))).toEqual(['Copy All', 'Close log viewer']);
    fireEvent.click(screen.getByRole('button', { name: 'Close log viewer' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('takes an alert role and a plain label for a dialog without a visible title', () => {
    renderModal({ role: 'alertdialog', labelledBy: undefined, label: 'Setup' });
    expect(screen.getByRole('alertdialog', { name: 'Setup' })).toHaveTextContent('Body text');
  });

  it('keeps a nested dialog inside the backdrop without closing the outer one on its clicks', () => {
    const inner = vi.fn();
    const onClose = renderModal({
      nested: (
        <Modal layer="z-[60]" className="p-5" label="Inner" testId="inner-backdrop" onClose={inner}>
          Inner body
        </Modal>
      ),
    });
    expect(screen.getByTestId('backdrop')).toContainElement(screen.getByTestId('inner-backdrop'));
    fireEvent.click(screen.getByTestId('inner-backdrop'));
    expect(inner).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });
});
