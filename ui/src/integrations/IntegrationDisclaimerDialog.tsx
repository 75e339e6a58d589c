import { Modal } from '../components/Modal';
import { buttonClass, primaryButtonClass } from '../settings/shared';

export interface IntegrationDisclaimerDialogProps {
  open: boolean;
  onCancel: () => void;
  onAccept: () => void;
}

/** Asked once per workstation user before any pharmacy integration is switched on. */
export function IntegrationDisclaimerDialog({ open, onCancel, onAccept }: IntegrationDisclaimerDialogProps) {
  if (!open) return null;
  return (
    <Modal
      layer="z-[70]"
      backdrop="bg-black/60 backdrop-blur-sm"
      testId="disclaimer-backdrop"
      labelledBy="integration-disclaimer-title"
      className="w-[460px] max-w-full p-5"
      onClose={onCancel}
    >
      <h3 id="integration-disclaimer-title" className="mb-3 text-base font-semibold text-text-primary">
        Integration Disclaimer
      </h3>
      <p className="mb-2 text-sm text-text-secondary">
        Third-party pharmacy software integrations (Computer-Rx, Liberty Rx) connect Quorvel to external systems.
        These vendors may modify their platforms at any time without prior notice, which could cause integrations
        to malfunction.
      </p>
      <p className="mb-4 text-sm text-text-secondary">
        Brightwell Labs, LLC is not responsible for changes made by third-party vendors. By enabling integrations,
        you acknowledge and accept this risk.
      </p>
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} onClick={onAccept}>
          I Understand
        </button>
      </div>
    </Modal>
  );
}
