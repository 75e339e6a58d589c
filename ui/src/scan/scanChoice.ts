// How the scan settings dialog fills its controls from a scanner's capabilities, and what it
// hands the panel when the user starts.
import type { ScanModeOption, ScanSourceOption, ScannerSettings } from '../native/types';

export const DEFAULT_DPI = 300;

/** What the dialog hands the panel. */
export interface ScanChoice {
  scannerName: string;
  dpi: number;
  source: string;
  duplex: boolean;
  mode: number;
  selectVal: number;
  remember: boolean;
}

/** The preferred resolution when offered, else 300, else the one nearest 300 (first on a tie). */
export function pickDpi(options: number[], preferred: ScannerSettings): number {
  if (!options.length) return DEFAULT_DPI;
  if (preferred.dpi !== undefined && options.includes(preferred.dpi)) return preferred.dpi;
  if (options.includes(DEFAULT_DPI)) return DEFAULT_DPI;
  return options.reduce((best, d) => (Math.abs(d - DEFAULT_DPI) < Math.abs(best - DEFAULT_DPI) ? d : best));
}

/** The preferred mode, else black and white (4), else grayscale (2), else the first. */
export function pickMode(modes: ScanModeOption[], preferred: ScannerSettings): number | null {
  if (!modes.length) return null;
  for (const want of [preferred.mode, 4, 2]) {
    const found = modes.find((m) => m.value === want);
    if (found) return found.value;
  }
  return modes[0].value;
}

/** The source remembered by its value, else the first document feeder, else the first. */
export function pickSource(options: ScanSourceOption[], preferred: ScannerSettings): number | null {
  if (!options.length) return null;
  const chosen =
    options.find((o) => o.value === preferred.select_val) ?? options.find((o) => o.source === 'adf') ?? options[0];
  return chosen.value;
}

/** The scan's source fields: a duplex source feeds from the document feeder with duplex on. */
export function sourceFields(option: ScanSourceOption | undefined): Pick<ScanChoice, 'source' | 'duplex' | 'selectVal'> {
  const duplex = option?.source === 'duplex';
  return {
    duplex,
    source: duplex ? 'adf' : option?.source || 'auto',
    selectVal: option?.value ?? 0,
  };
}
