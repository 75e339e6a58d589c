import { useEffect, useMemo, useRef, useState, type ChangeEvent, type RefObject } from 'react';
import { Loader2, TriangleAlert } from 'lucide-react';
import { Modal } from '../components/Modal';
import { callBackend, errorText } from '../native/backend';
import { detectNumberIssues, splitFaxNumberParts } from './outboxJobs';

/** Pause before the area field takes the focus, so that it lands after the dialog is drawn. */
export const CORRECT_FOCUS_DELAY_MS = 50;

const digitsOf = (text: string, max: number) => text.replace(/\D/g, '').slice(0, max);
const fieldClass =
  'w-full rounded-lg border border-border bg-background px-3 py-2 text-center font-mono text-sm text-text-primary placeholder:text-text-muted disabled:opacity-60';

export interface CorrectNumberDialogProps {
  open: boolean;
  onClose: () => void;
  invalidNumber: string;
  jobKey: string;
  errorMessage?: string;
  onCorrected: () => void;
}

/** Shows what is wrong with a job's fax number, offers corrections and sends the job again. */
export function CorrectNumberDialog({ open, onClose, invalidNumber, jobKey, errorMessage, onCorrected }: CorrectNumberDialogProps) {
  const [area, setArea] = useState('');
  const [prefix, setPrefix] = useState('');
  const [suffix, setSuffix] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const areaRef = useRef<HTMLInputElement>(null);
  const prefixRef = useRef<HTMLInputElement>(null);
  const suffixRef = useRef<HTMLInputElement>(null);
  // One of the three parts: digits only, cut to its length; a full part moves the focus on.
  const field = (
    ref: RefObject<HTMLInputElement>,
    value: string,
    set: (v: string) => void,
    max: number,
    label: string,
    next?: RefObject<HTMLInputElement>,
  ) => ({
    ref,
    value,
    'aria-label': label,
    placeholder: label,
    maxLength: max,
    inputMode: 'numeric' as const,
    className: fieldClass,
    onChange: (e: ChangeEvent<HTMLInputElement>) => {
      const v = digitsOf(e.target.value, max);
      set(v);
      if (next && v.length === max) next.current?.focus();
    },
  });

  useEffect(() => {
    if (!open) return;
    const parts = splitFaxNumberParts(invalidNumber);
    setArea(parts.area);
    setPrefix(parts.prefix);
    setSuffix(parts.suffix);
    setError(null);
    setBusy(false);
    const t = setTimeout(() => areaRef.current?.focus(), CORRECT_FOCUS_DELAY_MS);
    return () => clearTimeout(t);
  }, [open, invalidNumber]);

  const { issues, suggestions } = useMemo(() => detectNumberIssues(invalidNumber), [invalidNumber]);

  if (!open) return null;

  const complete = area.length === 3 && prefix.length === 3 && suffix.length === 4;

  const fill = (ten: string) => {
    setArea(ten.slice(0, 3));
    setPrefix(ten.slice(3, 6));
    setSuffix(ten.slice(6, 10));
  };

  const submit = async () => {
    if (!complete || busy) return;
    setBusy(true);
    setError(null);
    try {
      const r = await callBackend('correct_and_retry_job', { key: jobKey, new_number: area + prefix + suffix });
      if (r?.ok === true) {
        onCorrected();
        onClose();
      } else {
        setError(r?.error || 'Correction failed');
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/50"
      testId="correct-backdrop"
      labelledBy="correct-number-title"
      className="w-[440px] max-w-[95vw] p-5"
      title="Correct Fax Number"
      header="inline"
      onClose={onClose}
    >
      <div className="mb-4 rounded-lg border border-error/30 bg-error/5 p-3">
        <div className="flex items-center gap-2 text-sm font-semibold text-error">
          <TriangleAlert className="h-4 w-4" aria-hidden />
          Invalid Number
        </div>
        <div data-testid="invalid-number" className="mt-1 font-mono text-sm text-text-primary">
          {invalidNumber}
        </div>
        {errorMessage && <div className="mt-1 text-xs text-text-secondary">{errorMessage}</div>}
      </div>

      {issues.length > 0 && (
        <div className="mb-4">
          <h3 className="mb-1 text-xs font-semibold tracking-wide text-text-muted uppercase">Detected Issues</h3>
          <ul aria-label="Detected Issues" className="space-y-0.5 text-sm text-text-primary">
            {issues.map((issue) => (
              <li key={issue} className="flex gap-2">
                <span className="text-warning" aria-hidden>
                  ●
                </span>
                <span>{issue}</span>
              </li>
            ))}
          </ul>
        </div>
      )}

      {suggestions.length > 0 && (
        <div className="mb-4">
          <h3 className="mb-1 text-xs font-semibold tracking-wide text-text-muted uppercase">Suggestions</h3>
          <div className="flex flex-col gap-1">
            {suggestions.map((s) => (
              <button
                key={s.label}
                type="button"
                className="rounded-lg border border-border px-3 py-1.5 text-left text-sm text-accent hover:bg-accent/10"
                onClick={() => fill(s.digits)}
              >
                {s.label}
              </button>
            ))}
          </div>
        </div>
      )}

      <h3 className="mb-1 text-xs font-semibold tracking-wide text-text-muted uppercase">Corrected Number</h3>
      <div className="mb-3 flex items-center gap-2">
        <input {...field(areaRef, area, setArea, 3, 'Area', prefixRef)} />
        <span className="text-text-muted">-</span>
        <input {...field(prefixRef, prefix, setPrefix, 3, 'Prefix', suffixRef)} />
        <span className="text-text-muted">-</span>
        <input {...field(suffixRef, suffix, setSuffix, 4, 'Number')} />
      </div>

      {error && (
        <p role="alert" className="mb-3 text-sm text-error">
          {error}
        </p>
      )}

      <div className="flex justify-end gap-2">
        <button
          type="button"
          disabled={busy}
          className="rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background disabled:opacity-50"
          onClick={onClose}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={busy || !complete}
          className="flex items-center gap-1.5 rounded-lg bg-accent px-4 py-1.5 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50"
          onClick={() => void submit()}
        >
          {busy && <Loader2 className="h-4 w-4 animate-spin" aria-hidden />}
          {busy ? 'Correcting...' : 'Correct & Retry'}
        </button>
      </div>
    </Modal>
  );
}
