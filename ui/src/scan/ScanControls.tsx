// The scanner's pieces of the send panel's action area: the buttons beside Reset, and the status
// and error lines under them.
import { AlertCircle, Loader2, RefreshCw, ScanLine } from 'lucide-react';
import { buttonClass } from '../settings/shared';
import type { Scanning } from './useScanning';

export function ScanButtons({ scan }: { scan: Scanning }) {
  return (
    <>
      <button
        type="button"
        className={`${buttonClass} flex items-center gap-2`}
        disabled={scan.scanning}
        onClick={() => void scan.detect()}
      >
        {scan.scanning ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <ScanLine className="h-4 w-4" aria-hidden />}
        {scan.scanning ? 'Scanning...' : 'Scan'}
      </button>
      {scan.multipleScanners && (
        <button
          type="button"
          className={`${buttonClass} px-2`}
          title="Choose a different scanner"
          aria-label="Choose a different scanner"
          disabled={scan.scanning}
          onClick={() => void scan.detect()}
        >
          <RefreshCw className="h-4 w-4" aria-hidden />
        </button>
      )}
    </>
  );
}

export function ScanStatusLines({ scan }: { scan: Scanning }) {
  return (
    <>
      {scan.status && (
        <p
          className={`flex items-center gap-2 text-xs ${scan.scanning ? 'text-accent' : 'text-text-muted'}`}
          role="status"
          data-testid="scan-status"
        >
          {scan.scanning && <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />}
          {scan.status}
        </p>
      )}
      {scan.error && (
        <p className="flex items-center gap-2 text-xs text-error" role="alert" data-testid="scan-error">
          <AlertCircle className="h-3.5 w-3.5 shrink-0" aria-hidden />
          {scan.error}
        </p>
      )}
    </>
  );
}
