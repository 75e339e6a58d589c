import type { ReactNode } from 'react';

export const inputClass =
  'w-full rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted disabled:opacity-60';
export const buttonClass =
  'whitespace-nowrap rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background hover:text-text-primary disabled:opacity-50';
export const primaryButtonClass =
  'whitespace-nowrap rounded-lg bg-accent px-4 py-2 text-sm font-semibold text-white hover:bg-accent-hover disabled:opacity-50';

export function FieldLabel({ children, htmlFor }: { children: ReactNode; htmlFor?: string }) {
  return (
    <label htmlFor={htmlFor} className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">
      {children}
    </label>
  );
}

export function FieldBlock({ children }: { children: ReactNode }) {
  return <div className="mb-4">{children}</div>;
}

export function SwitchRow({
  checked,
  onChange,
  label,
  description,
  disabled,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  description: string;
  disabled?: boolean;
}) {
  return (
    <div className="mb-4 flex items-start gap-3">
      <button
        type="button"
        role="switch"
        aria-checked={checked}
        aria-label={label}
        disabled={disabled}
        onClick={() => onChange(!checked)}
        className={`relative mt-0.5 inline-flex h-5 w-9 shrink-0 rounded-full transition-colors disabled:opacity-50 ${
          checked ? 'bg-accent' : 'bg-border'
        }`}
      >
        <span
          className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-transform ${
            checked ? 'translate-x-4' : 'translate-x-0.5'
          }`}
        />
      </button>
      <div>
        <div className="text-sm font-medium text-text-primary">{label}</div>
        <div className="text-xs text-text-secondary">{description}</div>
      </div>
    </div>
  );
}

export function StatusPill({ good, goodText, badText }: { good: boolean; goodText: string; badText: string }) {
  return (
    <span
      className={`inline-flex items-center gap-1.5 rounded-full px-2.5 py-0.5 text-xs font-semibold ${
        good ? 'bg-success/10 text-success' : 'bg-error/10 text-error'
      }`}
    >
      <span className={`h-2 w-2 rounded-full ${good ? 'bg-success' : 'bg-error'}`} />
      {good ? goodText : badText}
    </span>
  );
}

export function Message({ kind, text }: { kind: 'success' | 'error'; text: string }) {
  return (
    <div
      role={kind === 'error' ? 'alert' : 'status'}
      className={`rounded-lg px-3 py-2 text-sm ${kind === 'error' ? 'bg-error/10 text-error' : 'bg-success/10 text-success'}`}
    >
      {text}
    </div>
  );
}
