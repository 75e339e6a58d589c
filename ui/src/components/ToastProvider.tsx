import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { AlertTriangle, CheckCircle2, Info, X, XCircle } from 'lucide-react';

export type ToastVariant = 'info' | 'success' | 'error' | 'warning';

export interface Toast {
  id: number;
  message: string;
  variant: ToastVariant;
  dismissing: boolean;
}

export const TOAST_DEFAULT_MS: Record<ToastVariant, number> = {
  info: 4000,
  success: 4000,
  warning: 5000,
  error: 6000,
};
export const TOAST_EXIT_MS = 300;

export interface ToastApi {
  show: (message: string, variant?: ToastVariant, durationMs?: number) => void;
  success: (message: string, durationMs?: number) => void;
  error: (message: string, durationMs?: number) => void;
  warning: (message: string, durationMs?: number) => void;
  info: (message: string, durationMs?: number) => void;
}

const ToastContext = createContext<ToastApi | null>(null);

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used within <ToastProvider>');
  return api;
}

const icons = {
  info: <Info className="h-5 w-5 shrink-0 text-accent" aria-hidden />,
  success: <CheckCircle2 className="h-5 w-5 shrink-0 text-success" aria-hidden />,
  warning: <AlertTriangle className="h-5 w-5 shrink-0 text-warning" aria-hidden />,
  error: <XCircle className="h-5 w-5 shrink-0 text-error" aria-hidden />,
};

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const later = useCallback((fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      fn();
    }, ms);
    timers.current.add(t);
  }, []);

  useEffect(() => {
    const all = timers.current;
    return () => {
      for (const t of all) clearTimeout(t);
      all.clear();
    };
  }, []);

  const dismiss = useCallback(
    (id: number) => {
      setToasts((list) => list.map((t) => (t.id === id ? { ...t, dismissing: true } : t)));
      later(() => setToasts((list) => list.filter((t) => t.id !== id)), TOAST_EXIT_MS);
    },
    [later],
  );

  const api = useMemo<ToastApi>(() => {
    const show = (message: string, variant: ToastVariant = 'info', durationMs?: number) => {
      const id = nextId.current++;
      const ms = durationMs ?? TOAST_DEFAULT_MS[variant];
      setToasts((list) => [...list, { id, message, variant, dismissing: false }]);
      if (ms > 0) later(() => dismiss(id), ms);
    };
    return {
      show,
      success: (m, ms) => show(m, 'success', ms),
      error: (m, ms) => show(m, 'error', ms),
      warning: (m, ms) => show(m, 'warning', ms),
      info: (m, ms) => show(m, 'info', ms),
    };
  }, [dismiss, later]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      <div className="pointer-events-none fixed inset-x-0 bottom-4 z-[100] flex flex-col items-center gap-2 px-4">
        {toasts.map((t) => (
          <div
            key={t.id}
            role={t.variant === 'error' ? 'alert' : 'status'}
            className={`pointer-events-auto flex w-full max-w-[420px] items-start gap-3 rounded-lg border border-border bg-surface px-4 py-3 text-sm text-text-primary shadow-lg transition-all duration-300 ${
              t.dismissing ? 'translate-y-2 opacity-0' : 'opacity-100'
            }`}
          >
            {icons[t.variant]}
            <span className="flex-1 break-words">{t.message}</span>
            <button
              type="button"
              aria-label="Dismiss notification"
              className="rounded p-0.5 text-text-muted hover:text-text-primary"
              onClick={() => dismiss(t.id)}
            >
              <X className="h-4 w-4" aria-hidden />
            </button>
          </div>
        ))}
      </div>
    </ToastContext.Provider>
  );
}
