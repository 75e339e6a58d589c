import { useEffect, useRef, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronLeft, ChevronRight, Download, ExternalLink, Printer } from 'lucide-react';
import { FaxSourceBadgeChip, FaxStatusChip } from '../history/FaxBadges';
import { faxSourceBadge } from '../history/faxStatus';
import { useToast } from '../components/ToastProvider';
import { callBackend, errorText } from '../native/backend';
import { dialogs, isNativeHost } from '../native/framework';
import type { FaxFileFormat, FaxSummary } from '../native/types';
import { FAX_FILE_FORMATS, faxSaveFileName } from './faxFiles';
import { FaxPagesView } from './FaxPagesView';

/** A history row as the list shows it, with the address-book names it may have been given. */
export type ViewedFax = FaxSummary & { contactName?: string; contactCompany?: string };

export interface FaxDetailDialogProps {
  /** The fax to show; nothing is rendered without one. */
  fax: ViewedFax | null;
  /** The rows the list shows now, in order: previous and next step through these. */
  faxList: readonly ViewedFax[];
  onClose: () => void;
  onNavigate: (fax: ViewedFax) => void;
}

interface DetailFieldProps {
  label: string;
  value: ReactNode;
  mono?: boolean;
  large?: boolean;
}

export function DetailField({ label, value, mono = false, large = false }: DetailFieldProps) {
  return (
    <div className="flex items-start justify-between gap-4 border-b border-border py-2 last:border-b-0">
      <span className="shrink-0 pt-0.5 text-[11px] font-medium uppercase tracking-wide text-text-muted">{label}</span>
      <span
        className={`min-w-0 break-words text-right text-text-primary ${mono ? 'font-mono' : ''} ${
          large ? 'text-base font-semibold' : 'text-sm'
        }`}
      >
        {value}
      </span>
    </div>
  );
}

const footerButton =
  'flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background disabled:opacity-50';

function PartyValue({ fax }: { fax: ViewedFax }) {
  if (!fax.contactName) return <span className="font-mono">{fax.number}</span>;
  return (
    <span className="flex flex-col items-end">
      <span>
        <span className="font-bold text-accent">{fax.contactName}</span>
        {fax.contactCompany && <span className="font-normal text-text-secondary"> ({fax.contactCompany})</span>}
      </span>
      <span className="font-mono text-sm font-normal text-text-secondary">{fax.number}</span>
    </span>
  );
}

/**
 * One fax of the history in a modal: its pages, its details, and printing, saving and opening it.
 * Previous and next step through the list the history shows, so they stay inside its filters.
 */
export function FaxDetailDialog({ fax, faxList, onClose, onNavigate }: FaxDetailDialogProps) {
  const toast = useToast();
  const [saving, setSaving] = useState(false);
  const [printing, setPrinting] = useState(false);
  const [saveMenuOpen, setSaveMenuOpen] = useState(false);
  const saveArea = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!saveMenuOpen) return;
    const closeOutside = (e: MouseEvent) => {
      if (!saveArea.current?.contains(e.target as Node)) setSaveMenuOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, [saveMenuOpen]);

  if (!fax) return null;

  const inbound = fax.direction === 'inbound';
  const index = faxList.findIndex((f) => f.id === fax.id);
  const previous = index > 0 ? faxList[index - 1] : null;
  const next = index >= 0 && index < faxList.length - 1 ? faxList[index + 1] : null;
  const pdfUrl = fax.pdfUrl ?? '';

  const saveAs = async (format: FaxFileFormat) => {
    setSaveMenuOpen(false);
    setSaving(true);
    try {
      if (!isNativeHost()) {
        toast.info('Download not available in dev mode');
        return;
      }
      const picked = await dialogs.open({ directory: true, title: 'Save fax to...' });
      const folder = Array.isArray(picked) ? picked[0] : picked;
      if (!folder) return;
      const reply = await callBackend('download_fax', {
        fax_id: fax.id,
        pdf_url: pdfUrl,
        format,
        save_dir: folder,
        filename: faxSaveFileName(fax),
      });
      if (reply?.ok) toast.success(`Saved as ${format.toUpperCase()} to ${folder}`);
      else toast.error(reply?.error || 'Download failed');
    } catch (e) {
      toast.error(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const print = async () => {
    setPrinting(true);
    try {
      const file = await callBackend('download_fax', {
        fax_id: fax.id,
        pdf_url: pdfUrl,
        format: 'pdf',
        save_dir: '',
        filename: `print_${fax.id}`,
      });
      if (!file?.ok || !file.path) {
        toast.error(file?.error || 'Failed to prepare for printing');
        return;
      }
      const printed = await callBackend('print_file', { path: file.path, show_dialog: true });
      if (printed?.ok) toast.success('Print dialog opened');
      else toast.error(printed?.error || 'Print failed');
    } catch (e) {
      toast.error(`Print failed: ${errorText(e)}`);
    } finally {
      setPrinting(false);
    }
  };

  const openPdf = async () => {
    try {
      await callBackend('open_file', { path: pdfUrl });
    } catch {
      // Only a web link may go to a browser window; anything else the sidecar refused stays shut.
      if (/^https?:\/\//i.test(pdfUrl)) window.open(pdfUrl, '_blank', 'noopener,noreferrer');
    }
  };

  return (
    <div className="fixed inset-0 z-[70] flex items-center justify-center">
      <div data-testid="fax-detail-backdrop" className="absolute inset-0 bg-black/50 backdrop-blur-sm" onClick={onClose} />
      {previous && (
        <button
          type="button"
          title="Previous fax"
          aria-label="Previous fax"
          onClick={() => onNavigate(previous)}
          className="absolute left-4 top-1/2 z-10 flex h-11 w-11 -translate-y-1/2 items-center justify-center rounded-full bg-surface/90 text-text-primary shadow-lg hover:bg-surface"
        >
          <ChevronLeft className="h-6 w-6" aria-hidden />
        </button>
      )}
      {next && (
        <button
          type="button"
          title="Next fax"
          aria-label="Next fax"
          onClick={() => onNavigate(next)}
          className="absolute right-4 top-1/2 z-10 flex h-11 w-11 -translate-y-1/2 items-center justify-center rounded-full bg-surface/90 text-text-primary shadow-lg hover:bg-surface"
        >
          <ChevronRight className="h-6 w-6" aria-hidden />
        </button>
      )}
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="fax-detail-title"
        data-tour-id="fax-detail-dialog"
        className="relative flex max-h-[90vh] w-[560px] max-w-[calc(100vw-2rem)] flex-col rounded-xl border border-border bg-surface shadow-xl"
      >
        <div className="flex items-center gap-2 border-b border-border px-5 py-3">
          <h2 id="fax-detail-title" className="text-base font-semibold text-text-primary">
            Fax Details
          </h2>
          <span
            className={`rounded px-1.5 py-0.5 text-[10px] font-bold text-white ${inbound ? 'bg-accent' : 'bg-primary'}`}
          >
            {inbound ? 'IN' : 'OUT'}
          </span>
          {index >= 0 && faxList.length > 1 && (
            <span className="text-xs text-text-muted">
              {index + 1} / {faxList.length}
            </span>
          )}
          <button
            type="button"
            aria-label="Close fax details"
            onClick={onClose}
            className="ml-auto rounded px-2 text-xl leading-none text-text-muted hover:text-text-primary"
          >
            ×
          </button>
        </div>

        <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
          <FaxPagesView faxId={fax.id} pdfUrl={fax.pdfUrl} />
          <div className="mt-4">
            <DetailField label={inbound ? 'From' : 'To'} value={<PartyValue fax={fax} />} large />
            {fax.ownNumber && <DetailField label={inbound ? 'Received On' : 'Sent From'} value={fax.ownNumber} mono />}
            <DetailField label="Date & Time" value={fax.date} />
            <DetailField label="Pages" value={fax.pages === 1 ? '1 page' : `${fax.pages} pages`} />
            <DetailField label="Status" value={<FaxStatusChip status={fax.status} />} />
            <DetailField label="Fax ID" value={fax.id} mono />
            {faxSourceBadge(fax.source) && <DetailField label="Source" value={<FaxSourceBadgeChip source={fax.source} />} />}
          </div>
        </div>

        <div data-tour-id="fax-detail-actions" className="flex items-center gap-2 border-t border-border px-5 py-3">
          <button type="button" title="Print this fax" disabled={printing} onClick={() => void print()} className={footerButton}>
            <Printer className="h-4 w-4" aria-hidden />
            {printing ? 'Printing...' : 'Print'}
          </button>
          <div ref={saveArea} className="relative">
            <button
              type="button"
              title="Download / Save As"
              aria-haspopup="menu"
              aria-expanded={saveMenuOpen}
              disabled={saving}
              onClick={() => setSaveMenuOpen((o) => !o)}
              className={footerButton}
            >
              <Download className="h-4 w-4" aria-hidden />
              {saving ? 'Saving...' : 'Save As'}
              <ChevronDown className="h-3.5 w-3.5" aria-hidden />
            </button>
            {saveMenuOpen && (
              <div
                role="menu"
                className="absolute bottom-full left-0 mb-1 w-40 overflow-hidden rounded-lg border border-border bg-surface py-1 shadow-lg"
              >
                {FAX_FILE_FORMATS.map(({ format, label }) => (
                  <button
                    key={format}
                    type="button"
                    role="menuitem"
                    onClick={() => void saveAs(format)}
                    className="block w-full px-3 py-1.5 text-left text-sm text-text-primary hover:bg-background"
                  >
                    {label}
                  </button>
                ))}
              </div>
            )}
          </div>
          <div className="ml-auto flex items-center gap-2">
            <button type="button" onClick={onClose} className={footerButton}>
              Close
            </button>
            {pdfUrl && (
              <button
                type="button"
                onClick={() => void openPdf()}
                className="flex items-center gap-1.5 rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-white hover:bg-accent-hover"
              >
                <ExternalLink className="h-4 w-4" aria-hidden />
                Open PDF
              </button>
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
