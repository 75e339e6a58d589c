import { Modal } from './Modal';

export interface ReleaseNotes {
  version: string;
  body: string;
  date: string | null;
}

function formatReleaseDate(date: string): string {
  const parsed = new Date(date);
  return Number.isNaN(parsed.getTime())
    ? date
    : parsed.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
}

/** The full release notes of an offered update. */
export function ReleaseNotesDialog({ update, onClose }: { update: ReleaseNotes; onClose: () => void }) {
  return (
    <Modal
      layer="z-[95]"
      testId="release-notes-backdrop"
      labelledBy="release-notes-title"
      className="flex max-h-[80vh] w-full max-w-lg flex-col p-6"
      onClose={onClose}
    >
      <div className="mb-1 flex items-start justify-between gap-4">
        <h2 id="release-notes-title" className="text-lg font-semibold text-text-primary">
          {"What's New in " + update.version}
        </h2>
        <button
          type="button"
          aria-label="Close release notes"
          className="rounded p-1 text-text-muted hover:bg-background hover:text-text-primary"
          onClick={onClose}
        >
          ×
        </button>
      </div>
      {update.date && <p className="mb-3 text-xs text-text-muted">{formatReleaseDate(update.date)}</p>}
      <div className="mb-5 min-h-0 flex-1 overflow-y-auto whitespace-pre-wrap text-sm text-text-secondary">
        {update.body || 'No release notes available.'}
      </div>
      <div className="flex justify-end">
        <button
          type="button"
          className="rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-white hover:bg-accent-hover"
          onClick={onClose}
        >
          Close
        </button>
      </div>
    </Modal>
  );
}

