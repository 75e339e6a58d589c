import { useEffect, useRef, useState, type DragEvent } from 'react';
import { Upload } from 'lucide-react';
import { Modal } from '../components/Modal';
import { errorText, invokeNative, isDemoMode } from '../native/backend';
import { isNativeHost } from '../native/bridge';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import {
  FAX_FILE_ACCEPT,
  FAX_FILE_KINDS,
  attachmentFromFile,
  attachmentFromPath,
  formatFileSize,
  isFaxFileName,
  type FaxAttachment,
} from './attachments';

/** Stages files from the picker and from drops before they join the fax. */
export function AddFilesDialog({
  open,
  onClose,
  onFilesAdded,
  nativeDroppedFiles,
  onNativeDropConsumed,
}: {
  open: boolean;
  onClose: () => void;
  onFilesAdded: (files: FaxAttachment[]) => void;
  nativeDroppedFiles?: FaxAttachment[] | null;
  onNativeDropConsumed?: () => void;
}) {
  const [staged, setStaged] = useState<FaxAttachment[]>([]);
  const [dragOver, setDragOver] = useState(false);
  // Why the last Browse chose nothing (the picker refuses a name that is not UTF-8).
  const [pickError, setPickError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    setStaged([]);
    setPickError(null);
  }, [open]);

  useEffect(() => {
    if (!open || !nativeDroppedFiles?.length) return;
    setStaged((s) => [...s, ...nativeDroppedFiles]);
    onNativeDropConsumed?.();
  }, [open, nativeDroppedFiles, onNativeDropConsumed]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  if (!open) return null;

  const browse = async () => {
    if (!isNativeHost()) {
      input.current?.click();
      return;
    }
    setPickError(null);
    try {
      const picked = await invokeNative('select_fax_files');
      const paths = Array.isArray(picked?.paths) ? picked.paths : [];
      if (paths.length) setStaged((s) => [...s, ...paths.map(attachmentFromPath)]);
    } catch (e) {
      console.error('select_fax_files failed:', e);
      setPickError(errorText(e) || 'The files could not be chosen.');
    }
  };

  const takeFiles = (files: FileList | null) => {
    const chosen = Array.from(files ?? []).filter((f) => isFaxFileName(f.name));
    if (chosen.length) setStaged((s) => [...s, ...chosen.map(attachmentFromFile)]);
  };

  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragOver(false);
    // Outside the demo, dropped files arrive with their paths from the window instead.
    if (isDemoMode()) takeFiles(e.dataTransfer.files);
  };

  const count = staged.length;
  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/60 backdrop-blur-sm"
      testId="add-files-backdrop"
      labelledBy="add-files-title"
      className="flex max-h-[85vh] w-[520px] max-w-[95vw] flex-col"
      title="Add Files"
      onClose={onClose}
    >
      <div className="min-h-0 overflow-y-auto p-5">
        <div
          data-testid="add-files-drop"
          onDragEnter={(e) => {
            e.preventDefault();
            setDragOver(true);
          }}
          onDragOver={(e) => {
            e.preventDefault();
            setDragOver(true);
          }}
          onDragLeave={() => setDragOver(false)}
          onDrop={onDrop}
          className={`rounded-lg border-2 border-dashed p-5 text-center text-sm ${
            dragOver ? 'border-accent bg-accent/5 text-accent' : 'border-border text-text-secondary'
          }`}
        >
          <Upload className="mx-auto mb-2 h-6 w-6 text-text-muted" aria-hidden />
          <div className="font-medium">{dragOver ? 'Drop files to stage' : 'Drag files here'}</div>
          {count === 0 && (
            <>
              <div className="my-2 text-xs text-text-muted">or</div>
              <button type="button" className={primaryButtonClass} onClick={() => void browse()}>
                Browse Files
              </button>
              <div className="mt-2 text-xs text-text-muted">{FAX_FILE_KINDS}</div>
            </>
          )}
        </div>
        {pickError && (
          <p role="alert" className="mt-3 text-xs break-words text-error">
            {pickError}
          </p>
        )}
        <input
          ref={input}
          type="file"
          multiple
          accept={FAX_FILE_ACCEPT}
          className="hidden"
          data-testid="add-files-input"
          onChange={(e) => {
            takeFiles(e.target.files);
            // Lets the same file be chosen again.
            e.target.value = '';
          }}
        />
        {count > 0 && (
          <div className="mt-4">
            <div className="mb-2 flex items-center justify-between">
              <span className="text-xs font-semibold uppercase tracking-wide text-text-muted">{`Files to add (${count})`}</span>
              <button type="button" className={buttonClass} onClick={() => void browse()}>
                Browse More
              </button>
            </div>
            <ul className="space-y-1">
              {staged.map((f, i) => (
                <li key={i} className="flex items-center gap-2 rounded-lg bg-background px-3 py-1.5 text-sm">
                  <span className="min-w-0 flex-1 truncate" title={f.path || f.name}>
                    {f.name}
                  </span>
                  {f.size > 0 && <span className="text-xs text-text-muted">{formatFileSize(f.size)}</span>}
                  <button
                    type="button"
                    title="Remove"
                    aria-label={`Remove ${f.name}`}
                    className="text-text-muted hover:text-error"
                    onClick={() => setStaged((s) => s.filter((_, j) => j !== i))}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <button type="button" className={buttonClass} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={count === 0}
          onClick={() => onFilesAdded(staged)}
        >
          {count === 0 ? 'Add files' : `Add ${count} ${count === 1 ? 'file' : 'files'}`}
        </button>
      </div>
    </Modal>
  );
}
