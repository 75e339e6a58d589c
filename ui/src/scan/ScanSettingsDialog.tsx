import { useEffect, useRef, useState } from 'react';
import { Loader2, ScanLine } from 'lucide-react';
import { callBackend } from '../native/backend';
import type { ScannerCapabilitiesResult, ScannerEntry, ScannerSettings } from '../native/types';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import { DEFAULT_DPI, pickDpi, pickMode, pickSource, sourceFields, type ScanChoice } from './scanChoice';

const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';
const selectClass =
  'w-full rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary focus:border-primary focus:outline-none';

interface Capabilities {
  dpiOptions: number[];
  modes: NonNullable<ScannerCapabilitiesResult['modes']>;
  sources: NonNullable<ScannerCapabilitiesResult['source_options']>;
}

export function ScanSettingsDialog({
  open,
  scanners,
  preferredName,
  preferredSettings,
  onSelect,
  onCancel,
}: {
  open: boolean;
  scanners: ScannerEntry[];
  preferredName: string;
  preferredSettings: ScannerSettings;
  onSelect: (choice: ScanChoice) => void;
  onCancel: () => void;
}) {
  const [selected, setSelected] = useState('');
  const [dpi, setDpi] = useState(DEFAULT_DPI);
  const [sourceValue, setSourceValue] = useState<number | null>(null);
  const [mode, setMode] = useState(0);
  const [remember, setRemember] = useState(true);
  const [caps, setCaps] = useState<Capabilities | null>(null);
  const [loading, setLoading] = useState(false);
  const prefs = useRef(preferredSettings);
  prefs.current = preferredSettings;

  // Each opening starts afresh from the remembered scanner.
  useEffect(() => {
    if (!open || !scanners.length) return;
    setSelected((scanners.find((s) => s.name === preferredName) ?? scanners[0]).name);
    setDpi(DEFAULT_DPI);
    setSourceValue(null);
    setMode(0);
    setRemember(true);
    setCaps(null);
    // Only an opening resets; a new scanner list while open keeps the user's choice.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open || !selected) return;
    let current = true;
    setLoading(true);
    setCaps(null);
    callBackend('get_scanner_capabilities', { scanner_name: selected })
      .then((answer) => {
        if (!current || !answer || answer.error) return;
        const loaded: Capabilities = {
          dpiOptions: Array.isArray(answer.dpi_options) ? answer.dpi_options : [],
          modes: Array.isArray(answer.modes) ? answer.modes : [],
          sources: Array.isArray(answer.source_options) ? answer.source_options : [],
        };
        const preferred = prefs.current;
        // A scanner that lists no resolutions is offered 300 alone, so that is what it scans at.
        setDpi(pickDpi(loaded.dpiOptions, preferred));
        const m = pickMode(loaded.modes, preferred);
        if (m !== null) setMode(m);
        setSourceValue(pickSource(loaded.sources, preferred));
        setCaps(loaded);
      })
      .catch(() => undefined)
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [open, selected]);

  const canStart = Boolean(selected) && !loading;
  const start = (scannerName = selected) => {
    if (!scannerName) return;
    const option = caps?.sources.find((s) => s.value === sourceValue);
    onSelect({ scannerName, dpi, mode, remember, ...sourceFields(option) });
  };

  const latest = useRef({ canStart, start, onCancel });
  latest.current = { canStart, start, onCancel };
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') latest.current.onCancel();
      // Enter on a button is that button's own press (Cancel must not also start the scan).
      else if (e.key === 'Enter' && latest.current.canStart && !(e.target instanceof HTMLButtonElement)) {
        e.preventDefault();
        latest.current.start();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open || !scanners.length) return null;
  const dpiChoices = caps?.dpiOptions.length ? caps.dpiOptions : [DEFAULT_DPI];
  return (
    <div
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      data-testid="scan-settings-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onCancel();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="scan-settings-title"
        className="w-[460px] max-w-[95vw] rounded-xl border border-border bg-surface p-5 shadow-xl"
      >
        <h2 id="scan-settings-title" className="mb-4 flex items-center gap-2 text-lg font-semibold text-text-primary">
          <ScanLine className="h-5 w-5 text-primary" aria-hidden />
          Scan Settings
        </h2>

        <fieldset className="mb-4">
          <legend className={caption}>Scanner</legend>
          <div className="max-h-48 space-y-1 overflow-y-auto">
            {scanners.map((s) => (
              <label
                key={s.name}
                className={`flex cursor-pointer items-center gap-2 rounded-lg border px-3 py-2 text-sm ${
                  s.name === selected ? 'border-primary bg-primary/5' : 'border-border hover:bg-background'
                }`}
                onDoubleClick={() => start(s.name)}
              >
                <input
                  type="radio"
                  name="scanner"
                  value={s.name}
                  checked={s.name === selected}
                  onChange={() => setSelected(s.name)}
                />
                <span className="min-w-0 flex-1 truncate text-text-primary">{s.label}</span>
                {s.recommended && (
                  <span
                    className="rounded-full bg-success/10 px-2 py-0.5 text-xs font-medium text-success"
                    title="Best driver for this scanner based on manufacturer and field data"
                  >
                    Recommended
                  </span>
                )}
              </label>
            ))}
          </div>
        </fieldset>

        {loading && (
          <p className="mb-4 flex items-center gap-2 text-sm text-text-muted">
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            Querying scanner capabilities...
          </p>
        )}

        {caps && (
          <div className="mb-4 space-y-3">
            {caps.sources.length > 1 && (
              <label className="block">
                <span className={caption}>Source</span>
                <select
                  className={selectClass}
                  value={sourceValue ?? ''}
                  onChange={(e) => setSourceValue(Number(e.target.value))}
                >
                  {caps.sources.map((o) => (
                    <option key={o.value} value={o.value}>
                      {o.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
            <label className="block">
              <span className={caption}>Resolution</span>
              <select className={selectClass} value={dpi} onChange={(e) => setDpi(Number(e.target.value))}>
                {dpiChoices.map((d) => (
                  <option key={d} value={d}>
                    {`${d} DPI${d === DEFAULT_DPI ? ' (recommended)' : ''}`}
                  </option>
                ))}
              </select>
            </label>
            {caps.modes.length > 1 && (
              <label className="block">
                <span className={caption}>Scan Mode</span>
                <select className={selectClass} value={mode} onChange={(e) => setMode(Number(e.target.value))}>
                  {caps.modes.map((m) => (
                    <option key={m.value} value={m.value}>
                      {m.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>
        )}

        <label className="mb-5 flex items-center gap-2 text-sm text-text-secondary">
          <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
          Remember this scanner for next time
        </label>

        <div className="flex justify-end gap-2">
          <button type="button" className={buttonClass} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className={primaryButtonClass} disabled={!canStart} onClick={() => start()}>
            {loading ? 'Loading...' : 'Scan'}
          </button>
        </div>
      </div>
    </div>
  );
}
