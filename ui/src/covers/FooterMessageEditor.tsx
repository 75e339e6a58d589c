import { DEFAULT_FOOTER_TEXT, type CoverFooter } from './coverConfig';

const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';

/** The footer line: the standard text, or the pharmacy's own. */
export function FooterMessageEditor({ value, onChange }: { value: CoverFooter; onChange: (next: CoverFooter) => void }) {
  const custom = value.mode === 'custom';
  return (
    <div>
      <span className={caption}>Footer Message</span>
      <label className="mb-2 flex items-center gap-2 text-sm text-text-primary">
        <input
          type="checkbox"
          className="accent-accent"
          checked={custom}
          onChange={(e) => onChange({ ...value, mode: e.target.checked ? 'custom' : 'default' })}
        />
        Use custom footer text
      </label>
      {custom ? (
        <textarea
          rows={2}
          aria-label="Custom footer text"
          placeholder="Enter your custom footer text..."
          className="w-full resize-none rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted"
          value={value.customText}
          onChange={(e) => onChange({ ...value, customText: e.target.value })}
        />
      ) : (
        <p className="text-sm italic text-text-secondary">“{DEFAULT_FOOTER_TEXT}”</p>
      )}
    </div>
  );
}
