import { Modal } from '../components/Modal';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import type { CsvImportPreview } from './contacts';

/** What a CSV file holds before it is imported: rows found, rows to import and rows skipped. */
export function CsvImportPreviewDialog({
  preview,
  busy,
  onCancel,
  onImport,
}: {
  preview: CsvImportPreview;
  busy: boolean;
  onCancel: () => void;
  onImport: () => void;
}) {
  const n = preview.validCount;
  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/50"
      testId="csv-preview-backdrop"
      labelledBy="csv-preview-title"
      className="w-[480px] max-w-[95vw] p-5"
      title="Import CSV Preview"
      header="inline"
      onClose={onCancel}
    >
      <dl className="mb-4 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        <dt className="text-text-secondary">Total rows:</dt>
        <dd className="font-semibold text-text-primary">{preview.totalRows}</dd>
        <dt className="text-text-secondary">Ready to import:</dt>
        <dd className="font-semibold text-success">{n}</dd>
        {preview.skippedCount > 0 && (
          <>
            <dt className="text-text-secondary">Skipped (errors):</dt>
            <dd className="font-semibold text-error">{preview.skippedCount}</dd>
          </>
        )}
      </dl>
      {preview.skippedCount > 0 && (
        <ul aria-label="Skipped rows" className="mb-4 max-h-[120px] overflow-y-auto rounded-lg bg-background p-2 text-xs text-text-secondary">
          {preview.skippedRows.map((r, i) => (
            <li key={i}>{`Row ${r.row}: ${r.reason}`}</li>
          ))}
        </ul>
      )}
      {preview.columnsFound.length > 0 && (
        <p className="mb-4 text-xs text-text-muted">{`Columns detected: ${preview.columnsFound.join(', ')}`}</p>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={primaryButtonClass} disabled={busy} onClick={onImport}>
          {`Import ${n} Contact${n === 1 ? '' : 's'}`}
        </button>
      </div>
    </Modal>
  );
}
