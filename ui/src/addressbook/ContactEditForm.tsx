import { useId } from 'react';
import { inputClass, primaryButtonClass, buttonClass } from '../settings/shared';
import { filterFaxInput, type Contact } from './contacts';

export const labelClass = 'mb-1 block text-xs font-semibold text-text-secondary';

/** The add and edit form of one contact; the record is kept by the address book. */
export function ContactEditForm({
  value,
  isNew,
  onChange,
  onCancel,
  onSave,
}: {
  value: Contact;
  isNew: boolean;
  onChange: (next: Contact) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const id = useId();
  const set = (member: keyof Contact, v: unknown) => onChange({ ...value, [member]: v });
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const canSave = str(value.name).trim() !== '' && str(value.fax).trim() !== '';
  const custom = value.custom_cover_sheet === true;
  const field = (member: keyof Contact, label: string, placeholder: string, opts: { autoFocus?: boolean; filter?: (t: string) => string } = {}) => (
    <div className="mb-3">
      <label htmlFor={`${id}-${String(member)}`} className={labelClass}>
        {label}
      </label>
      <input
        id={`${id}-${String(member)}`}
        className={inputClass}
        placeholder={placeholder}
        autoFocus={opts.autoFocus}
        value={str(value[member])}
        onChange={(e) => set(member, opts.filter ? opts.filter(e.target.value) : e.target.value)}
      />
    </div>
  );

  return (
    <form
      aria-label={isNew ? 'Add Contact' : 'Edit Contact'}
      className="flex flex-col"
      onSubmit={(e) => {
        e.preventDefault();
        if (canSave) onSave();
      }}
    >
      <h3 className="mb-4 text-base font-semibold text-text-primary">{isNew ? 'Add Contact' : 'Edit Contact'}</h3>
      {field('name', 'Name *', 'Contact name', { autoFocus: true })}
      {field('fax', 'Fax Number *', '(555) 123-4567', { filter: filterFaxInput })}
      {field('company', 'Company', 'Optional')}
      {field('notes', 'Notes', 'Optional')}
      <label className="mb-3 flex items-center gap-2 text-sm text-text-primary">
        <input type="checkbox" checked={custom} onChange={(e) => set('custom_cover_sheet', e.target.checked)} />
        Use custom cover sheet for this contact
      </label>
      {custom && (
        <div className="mb-1 border-l-2 border-accent/40 pl-3">
          {field('custom_cover_sheet_attn', 'ATTN', 'Dr. Jane Smith')}
          {field('custom_cover_sheet_note', 'Memo', 'Default memo line')}
        </div>
      )}
      <div className="mt-2 flex justify-end gap-2">
        <button type="button" className={buttonClass} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className={primaryButtonClass} disabled={!canSave}>
          {isNew ? 'Add Contact' : 'Save Changes'}
        </button>
      </div>
    </form>
  );
}
