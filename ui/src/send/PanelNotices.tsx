// The send panel's group box and the lines that report how a send went.
import { Loader2 } from 'lucide-react';
import { buttonClass } from '../settings/shared';
import { plural, type BatchProgress, type BatchSend, type BatchSummary } from './batch';

export interface Banner {
  kind: 'success' | 'error';
  message: string;
}

/** Stands in for the recipient fields while a group is the recipient. */
export function GroupBox({ batch, running, onCancel }: { batch: BatchSend; running: boolean; onCancel: () => void }) {
  const count = batch.recipients.length;
  return (
    <div data-tour-id="send-fax-recipient" className="rounded-lg border border-accent/40 bg-accent/5 p-3">
      <span className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">Sending to Group</span>
      <div className="flex items-center gap-3">
        <span
          aria-hidden
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-full bg-accent font-semibold text-white"
        >
          {(batch.groupName.charAt(0) || 'G').toUpperCase()}
        </span>
        <div className="min-w-0 flex-1">
          <div className="truncate font-medium text-text-primary">{batch.groupName}</div>
          <div className="text-xs text-text-secondary">{`${count} ${plural(count, 'recipient', 'recipients')}`}</div>
        </div>
        <button
          type="button"
          className={buttonClass}
          disabled={running}
          title={
            running
              ? 'Batch is running — finishes once each recipient has been kicked off'
              : 'Cancel batch send and return to single-recipient mode'
          }
          onClick={onCancel}
        >
          Cancel
        </button>
      </div>
    </div>
  );
}

export function BatchProgressLine({ progress }: { progress: BatchProgress }) {
  return (
    <div role="status" className="flex items-center gap-2 text-sm text-text-secondary">
      <Loader2 className="h-4 w-4 shrink-0 animate-spin text-accent" aria-hidden />
      <span>
        Batch send to <strong>{progress.groupName}</strong>: {`${progress.completed} of ${progress.total} sent`}
        {progress.failed > 0 && ` · ${progress.failed} failed`}
      </span>
    </div>
  );
}

export function BatchSummaryNotice({ summary, onDismiss }: { summary: BatchSummary; onDismiss: () => void }) {
  const { completed, failed, total, groupName } = summary;
  return (
    <div
      role="status"
      className={`flex items-start gap-2 rounded-lg px-3 py-2 text-sm ${
        failed ? 'bg-warning/10 text-warning' : 'bg-success/10 text-success'
      }`}
    >
      <span aria-hidden className="font-bold">
        {failed ? '!' : '✓'}
      </span>
      <span className="flex-1">
        {failed
          ? `${completed} of ${total} sent to ${groupName} · ${failed} failed. Check the Outbox for details.`
          : `All ${completed} faxes sent to ${groupName}.`}
      </span>
      <button type="button" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}

export function ResultBanner({ banner, onDismiss }: { banner: Banner; onDismiss: () => void }) {
  const success = banner.kind === 'success';
  return (
    <div
      role={success ? 'status' : 'alert'}
      className={`flex items-start gap-2 rounded-lg px-3 py-2 text-sm ${
        success ? 'bg-success/10 text-success' : 'bg-error/10 text-error'
      }`}
    >
      <span aria-hidden className="font-bold">
        {success ? '✓' : '✕'}
      </span>
      <span className="flex-1 break-words">{banner.message}</span>
      <button type="button" aria-label="Dismiss" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
