// The send panel's scanner hand-off: detection, the settings dialog, the scan itself and the
// sidecar's scan events, which stage the scanned files as attachments.
import { useCallback, useEffect, useRef, useState } from 'react';
import { callBackend, onEvent } from '../native/backend';
import type { ScannerEntry, ScannerSettings } from '../native/types';
import { attachmentFromPath, type FaxAttachment } from '../send/attachments';
import type { ScanChoice } from './scanChoice';

export const SCAN_STATUS_CLEAR_MS = 3_000;
export const SCAN_ERROR_CLEAR_MS = 8_000;
export const NO_SCANNER_TEXT = 'No scanner detected. Make sure your scanner is connected and powered on.';
export const DETECTION_SLOW_TEXT =
  'Scanner detection is taking too long. Your scanner may be initializing — please try again in a moment.';
export const SCAN_START_FAILED_TEXT = 'Failed to start scanning. Please try again.';
export const SCAN_FAILED_TEXT = 'Scanning failed. Please try again.';

function rejectionText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  return 'Could not detect scanners.';
}

export interface Scanning {
  scanning: boolean;
  status: string;
  error: string | null;
  dialogOpen: boolean;
  scanners: ScannerEntry[];
  preferredName: string;
  preferredSettings: ScannerSettings;
  /** The last detection found more than one scanner. */
  multipleScanners: boolean;
  detect: () => Promise<void>;
  startScan: (choice: ScanChoice) => Promise<void>;
  cancelDialog: () => void;
  clearError: () => void;
}

/** `onScanned` receives the files of every finished scan, whoever started it. */
export function useScanning(onScanned: (files: FaxAttachment[]) => void): Scanning {
  const [scanning, setScanning] = useState(false);
  const [status, setStatus] = useState('');
  // A fresh record for every error, so the same text set again runs its own clearing timer.
  const [errorState, setErrorState] = useState<{ text: string } | null>(null);
  const setError = useCallback((text: string | null) => setErrorState(text === null ? null : { text }), []);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [scanners, setScanners] = useState<ScannerEntry[]>([]);
  const [preferredName, setPreferredName] = useState('');
  const [preferredSettings, setPreferredSettings] = useState<ScannerSettings>({});
  const [multipleScanners, setMultipleScanners] = useState(false);
  const statusTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const scanned = useRef(onScanned);
  scanned.current = onScanned;

  const setStatusNow = useCallback((text: string) => {
    if (statusTimer.current) clearTimeout(statusTimer.current);
    statusTimer.current = null;
    setStatus(text);
  }, []);

  const detect = useCallback(async () => {
    setError(null);
    setStatusNow('Detecting scanners...');
    setScanning(true);
    try {
      const answer = await callBackend('list_scanners');
      if (answer?.error) {
        setError(answer.error);
      } else {
        const list = Array.isArray(answer?.scanners) ? answer.scanners : [];
        setMultipleScanners(list.length > 1);
        if (!list.length) {
          setError(NO_SCANNER_TEXT);
        } else {
          setScanners(list);
          setPreferredName(answer?.preferred ?? '');
          setPreferredSettings(answer?.preferred_settings ?? {});
          setDialogOpen(true);
        }
      }
    } catch (e) {
      const text = rejectionText(e);
      setError(text.includes('RPC timeout') ? DETECTION_SLOW_TEXT : `Could not detect scanners: ${text}`);
    } finally {
      setStatusNow('');
      setScanning(false);
    }
  }, [setError, setStatusNow]);

  const startScan = useCallback(async (choice: ScanChoice) => {
    if (choice.remember) {
      callBackend('save_scanner_preference', {
        scanner_name: choice.scannerName,
        dpi: choice.dpi,
        mode: choice.mode,
        select_val: choice.selectVal,
      }).catch(() => undefined);
    }
    setScanning(true);
    setDialogOpen(false);
    setError(null);
    try {
      await callBackend('scan', {
        scanner_name: choice.scannerName,
        dpi: choice.dpi,
        source: choice.source,
        duplex: choice.duplex,
        mode: choice.mode,
        select_val: choice.selectVal,
      });
    } catch {
      setError(SCAN_START_FAILED_TEXT);
      setScanning(false);
    }
  }, [setError]);

  const cancelDialog = useCallback(() => {
    setDialogOpen(false);
    setScanning(false);
  }, []);

  const clearError = useCallback(() => setErrorState(null), []);

  useEffect(() => {
    const offProgress = onEvent('scan_progress', (p) => {
      if (p?.status === 'connecting') setStatusNow('Connecting to scanner...');
      else if (typeof p?.page === 'number') setStatusNow(`Scanning page ${p.page}...`);
    });
    const offComplete = onEvent('scan_complete', (p) => {
      const files = Array.isArray(p?.files) ? p.files.filter((f): f is string => typeof f === 'string') : [];
      if (files.length) {
        scanned.current(files.map(attachmentFromPath));
        setStatusNow(`${p?.page_count || files.length} page(s) scanned`);
      }
      setScanning(false);
      if (statusTimer.current) clearTimeout(statusTimer.current);
      statusTimer.current = setTimeout(() => {
        statusTimer.current = null;
        setStatus('');
      }, SCAN_STATUS_CLEAR_MS);
    });
    const offError = onEvent('scan_error', (p) => {
      setError(p?.error || SCAN_FAILED_TEXT);
      setStatusNow('');
      setScanning(false);
    });
    return () => {
      offProgress();
      offComplete();
      offError();
      if (statusTimer.current) clearTimeout(statusTimer.current);
    };
  }, [setError, setStatusNow]);

  useEffect(() => {
    if (!errorState) return;
    const t = setTimeout(() => setErrorState(null), SCAN_ERROR_CLEAR_MS);
    return () => clearTimeout(t);
  }, [errorState]);

  return {
    scanning,
    status,
    error: errorState?.text ?? null,
    dialogOpen,
    scanners,
    preferredName,
    preferredSettings,
    multipleScanners,
    detect,
    startScan,
    cancelDialog,
    clearError,
  };
}
