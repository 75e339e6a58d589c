import { useCallback, useEffect, useRef, useState } from 'react';
import { Eye, FileText, Folder, Pencil, RefreshCw, RotateCw, Trash2, X } from 'lucide-react';
import { Modal } from '../components/Modal';
import { callBackend, errorText } from '../native/backend';
import type { OutboxJob } from '../native/types';
import { CorrectNumberDialog } from './CorrectNumberDialog';
import {
  SECTION_ORDER,
  canDismiss,
  canFixNumber,
  canRetry,
  formatJobNumber,
  formatJobTime,
  jobDocumentLabel,
  jobSource,
  sectionJobs,
} from './outboxJobs';

/** How often an open outbox asks the sidecar for the queue again. */
export const OUTBOX_REFRESH_MS = 45_000;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

const CHIP: Record<string, { label: string; tone: string }> = {
  queued: { label: 'Queued', tone: 'bg-border/50 text-text-secondary' },
  accepted: { label: 'Sending', tone: 'bg-warning/10 text-warning' },
  delivered: { label: 'Delivered', tone: 'bg-success/10 text-success' },
  failed_delivery: { label: 'Failed', tone: 'bg-error/10 text-error' },
  invalid_number: { label: 'Invalid #', tone: 'bg-error/10 text-error' },
  quarantined: { label: 'Quarantined', tone: 'bg-warning/10 text-warning' },
  delivery_unknown: { label: 'Unknown', tone: 'bg-text-muted/10 text-text-muted' },
};

export function OutboxStatusChip({ status }: { status: string }) {
  const chip = CHIP[status] ?? { label: status, tone: 'bg-text-muted/10 text-text-muted' };
  return (
    <span className={`inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-semibold ${chip.tone}`}>
      {status === 'accepted' && (
        <span data-testid="sending-dot" className="h-1.5 w-1.5 animate-pulse rounded-full bg-warning" />
      )}
      {chip.label}
    </span>
  );
}

interface JobActions {
  onRetry: (job: OutboxJob) => void;
  onDismiss: (job: OutboxJob) => void;
  onViewPdf: (job: OutboxJob) => void;
  onOpenFolder: (job: OutboxJob) => void;
  onFixNumber: (job: OutboxJob) => void;
}

const iconButton = 'rounded p-1.5 text-text-muted hover:bg-background hover:text-text-primary';

export function OutboxJobRow({ job, onRetry, onDismiss, onViewPdf, onOpenFolder, onFixNumber }: { job: OutboxJob } & JobActions) {
  const attempts = Number(job.attempts) || 0;
  const action = (label: string, Icon: typeof Eye, run: (job: OutboxJob) => void, extra = '') => (
    <button type="button" title={label} aria-label={label} className={`${iconButton} ${extra}`} onClick={() => run(job)}>
      <Icon className="h-4 w-4" aria-hidden />
    </button>
  );
  return (
    <li data-testid="outbox-job" className="flex gap-3 rounded-lg border border-border bg-surface px-3 py-2">
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex items-center gap-2 text-xs">
          <OutboxStatusChip status={job.status} />
          <span className="text-text-secondary">{jobSource(job.type)}</span>
        </div>
        <div className="font-mono text-sm text-text-primary">
          {formatJobNumber(job.dest ?? '')} ← {formatJobNumber(job.caller ?? '')}
        </div>
        <div className="flex items-center gap-1 text-xs text-text-muted">
          <FileText className="h-3.5 w-3.5 shrink-0" aria-hidden />
          <span className="truncate" title={job.file}>
            {jobDocumentLabel(job)}
          </span>
          <span>·</span>
          <span className="shrink-0">{formatJobTime(job.created_at ?? '')}</span>
          {attempts > 0 && (
            <>
              <span>·</span>
              <span className="shrink-0">{plural(attempts, 'attempt')}</span>
            </>
          )}
        </div>
        {job.last_error && (
          <div className="rounded bg-error/10 px-2 py-1 text-xs break-words text-error">{job.last_error}</div>
        )}
      </div>
      <div className="flex shrink-0 items-start gap-0.5">
        {action('View PDF', Eye, onViewPdf)}
        {action('Open folder', Folder, onOpenFolder)}
        {canFixNumber(job.status) && action('Fix Number', Pencil, onFixNumber)}
        {canRetry(job) && action('Retry', RotateCw, onRetry)}
        {canDismiss(job.status) && action('Dismiss', Trash2, onDismiss, 'hover:text-error')}
      </div>
    </li>
  );
}

export function OutboxJobSection({ title, jobs, ...actions }: { title: string; jobs: OutboxJob[] } & JobActions) {
  return (
    <section aria-label={title} className="space-y-2">
      <h3 className="text-xs font-semibold tracking-wide text-text-muted uppercase">{title}</h3>
      <ul className="space-y-2">
        {jobs.map((job) => (
          <OutboxJobRow key={job.key} job={job} {...actions} />
        ))}
      </ul>
    </section>
  );
}

/** The sidecar's queue of outgoing faxes: follow them, retry, dismiss, or correct a wrong number. */
export function OutboxDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [jobs, setJobs] = useState<OutboxJob[]>([]);
  const [loading, setLoading] = useState(true);
  const [fixing, setFixing] = useState<OutboxJob | null>(null);
  // Why the last action on a job (open, retry, dismiss) did not do what was asked.
  const [actionError, setActionError] = useState<string | null>(null);
  // Only the newest load may replace the list; an answer that arrives after closing is dropped.
  const loadSeq = useRef(0);
  const isOpen = useRef(open);
  isOpen.current = open;

  const load = useCallback(async () => {
    const seq = ++loadSeq.current;
    setLoading(true);
    let next: OutboxJob[] = [];
    try {
      const r = await callBackend('get_outbox_jobs');
      next = Array.isArray(r?.jobs) ? r.jobs : [];
    } catch {
      next = [];
    }
    if (seq !== loadSeq.current || !isOpen.current) return;
    setJobs(next);
    setLoading(false);
  }, []);

  useEffect(() => {
    if (!open) {
      // The next opening starts from its own load, not from what the last one showed.
      loadSeq.current++;
      setJobs([]);
      setLoading(true);
      setFixing(null);
      setActionError(null);
      return;
    }
    void load();
    const timer = setInterval(() => void load(), OUTBOX_REFRESH_MS);
    return () => clearInterval(timer);
  }, [open, load]);

  const openWith = async (method: 'open_file' | 'open_containing_folder', job: OutboxJob) => {
    setActionError(null);
    try {
      await callBackend(method, { path: job.file });
    } catch (e) {
      if (isOpen.current) setActionError(`Could not open ${jobDocumentLabel(job)}: ${errorText(e)}`);
    }
  };

  // A refused retry or dismiss says why, so the button never seems to do nothing.
  const jobAction = async (method: 'retry_job' | 'dismiss_job', verb: string, job: OutboxJob) => {
    setActionError(null);
    let refusal: string | null = null;
    try {
      const r = await callBackend(method, { key: job.key });
      if (r?.ok === false) refusal = r.error || 'the outbox refused it';
    } catch (e) {
      refusal = errorText(e);
    }
    if (refusal !== null && isOpen.current) setActionError(`Could not ${verb} ${jobDocumentLabel(job)}: ${refusal}`);
    return refusal === null;
  };

  const actions: JobActions = {
    onViewPdf: (job) => void openWith('open_file', job),
    onOpenFolder: (job) => void openWith('open_containing_folder', job),
    onFixNumber: (job) => setFixing(job),
    onRetry: async (job) => {
      if (await jobAction('retry_job', 'retry', job)) void load();
    },
    onDismiss: async (job) => {
      if (await jobAction('dismiss_job', 'dismiss', job)) setJobs((list) => list.filter((j) => j.key !== job.key));
    },
  };

  if (!open) return null;

  const sections = sectionJobs(jobs);
  let body;
  if (loading) body = <p className="py-8 text-center text-sm text-text-muted">Loading outbox...</p>;
  else if (jobs.length === 0) {
    body = (
      <div className="py-10 text-center">
        <p className="text-sm font-medium text-text-secondary">No outbound jobs</p>
        <p className="mt-1 text-xs text-text-muted">Sent faxes and queued jobs will appear here</p>
      </div>
    );
  } else {
    body = (
      <div className="space-y-4">
        {SECTION_ORDER.filter((s) => sections[s].length > 0).map((s) => (
          <OutboxJobSection key={s} title={s} jobs={sections[s]} {...actions} />
        ))}
      </div>
    );
  }

  return (
    <Modal
      layer="z-50"
      testId="outbox-backdrop"
      labelledBy="outbox-title"
      className="flex max-h-[80vh] w-[620px] max-w-[95vw] flex-col"
      onClose={onClose}
      nested={
        <CorrectNumberDialog
          open={fixing !== null}
          onClose={() => setFixing(null)}
          invalidNumber={fixing?.dest ?? ''}
          jobKey={fixing?.key ?? ''}
          errorMessage={fixing?.last_error ?? undefined}
          onCorrected={() => {
            setFixing(null);
            void load();
          }}
        />
      }
    >
      <div className="flex items-center justify-between border-b border-border px-5 py-3">
        <div className="flex items-baseline gap-2">
          <h2 id="outbox-title" className="text-lg font-semibold text-text-primary">
            Outbox
          </h2>
          {jobs.length > 0 && <span className="text-xs text-text-muted">{plural(jobs.length, 'job')}</span>}
        </div>
        <div className="flex items-center gap-1">
          <button
            type="button"
            className="flex items-center gap-1 rounded-lg px-2 py-1 text-sm text-text-secondary hover:bg-background hover:text-text-primary"
            onClick={() => void load()}
          >
            <RefreshCw className="h-3.5 w-3.5" aria-hidden />
            Refresh
          </button>
          <button
            type="button"
            aria-label="Close outbox"
            className="rounded p-1 text-text-muted hover:text-text-primary"
            onClick={onClose}
          >
            <X className="h-5 w-5" aria-hidden />
          </button>
        </div>
      </div>
      {actionError && (
        <div role="alert" className="flex items-start gap-2 border-b border-border bg-error/10 px-5 py-2 text-xs text-error">
          <span className="min-w-0 flex-1 break-words">{actionError}</span>
          <button type="button" aria-label="Dismiss message" className="shrink-0" onClick={() => setActionError(null)}>
            <X className="h-3.5 w-3.5" aria-hidden />
          </button>
        </div>
      )}
      <div className="max-h-[500px] min-h-[200px] overflow-y-auto rounded-b-xl bg-background px-5 py-4">{body}</div>
    </Modal>
  );
}
