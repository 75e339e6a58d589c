import { useEffect, useState } from 'react';
import { Modal } from '../components/Modal';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import { estimateBatchDuration, plural } from './batch';

export function BatchSendConfirmDialog({
  open,
  groupName,
  recipientCount,
  onConfirm,
  onCancel,
  requireAck,
}: {
  open: boolean;
  groupName: string;
  recipientCount: number;
  onConfirm: () => void;
  onCancel: () => void;
  requireAck: boolean;
}) {
  const [acked, setAcked] = useState(false);
  useEffect(() => {
    if (open) setAcked(false);
  }, [open]);

  if (!open) return null;
  const canSend = !requireAck || acked;
  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/60 backdrop-blur-sm"
      testId="batch-confirm-backdrop"
      labelledBy="batch-confirm-title"
      className="w-[460px] max-w-[95vw] p-5"
      onClose={onCancel}
    >
      <h2 id="batch-confirm-title" className="mb-3 text-lg font-semibold text-text-primary">
        Confirm batch send
      </h2>
      <p className="text-sm text-text-secondary">
        You are about to send this fax to <strong>{recipientCount}</strong>{' '}
        {plural(recipientCount, 'recipient', 'recipients')}
        {groupName ? (
          <>
            {' '}
            in <strong>{groupName}</strong>
          </>
        ) : null}
        . This should take {estimateBatchDuration(recipientCount)} to complete.
      </p>
      {requireAck && (
        <div className="mt-4 rounded-lg border border-warning/40 bg-warning/5 p-3">
          <h3 className="mb-1 text-sm font-semibold text-text-primary">I take responsibility for this send.</h3>
          <p className="mb-2 text-xs text-text-secondary">
            I confirm that I (or my organization) am the originator of this fax, that the content is appropriate
            for every recipient listed, and that I am handling any protected or sensitive information according to
            the rules that apply to my organization. Brightwell Labs, LLC provides the fax service — the content,
            the recipient list, and the compliance decisions are mine.
          </p>
          <label className="flex items-center gap-2 text-sm text-text-primary">
            <input type="checkbox" checked={acked} onChange={(e) => setAcked(e.target.checked)} />
            I acknowledge the above.
          </label>
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} disabled={!canSend} onClick={onConfirm}>
          {`Send ${recipientCount} ${plural(recipientCount, 'fax', 'faxes')}`}
        </button>
      </div>
    </Modal>
  );
}
