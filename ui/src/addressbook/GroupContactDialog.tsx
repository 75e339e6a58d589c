import { useId, useState } from 'react';
import { Modal } from '../components/Modal';
import { buttonClass, inputClass, primaryButtonClass } from '../settings/shared';
import { labelClass } from './ContactEditForm';
import { filterFaxInput } from './contacts';

export interface GroupContactDraft {
  name: string;
  fax: string;
  company: string;
}

/** A new contact made from a group's pane; it joins that group when it has a name. */
export function GroupContactDialog({
  target,
  onClose,
  onAdd,
}: {
  target: string;
  onClose: () => void;
  /** Resolves true when the contact was added and the dialog may close. */
  onAdd: (draft: GroupContactDraft) => Promise<boolean>;
}) {
  const id = useId();
  const [draft, setDraft] = useState<GroupContactDraft>({ name: '', fax: '', company: '' });
  const [busy, setBusy] = useState(false);
  const canAdd = draft.name.trim() !== '' && draft.fax.trim() !== '' && !busy;
  const field = (member: keyof GroupContactDraft, label: string, placeholder: string, filter?: (t: string) => string) => (
    <div className="mb-3">
      <label htmlFor={`${id}-${member}`} className={labelClass}>
        {label}
      </label>
      <input
        id={`${id}-${member}`}
        className={inputClass}
        placeholder={placeholder}
        autoFocus={member === 'name'}
        value={draft[member]}
        onChange={(e) => setDraft({ ...draft, [member]: filter ? filter(e.target.value) : e.target.value })}
      />
    </div>
  );
  const submit = async () => {
    if (!canAdd) return;
    setBusy(true);
    const added = await onAdd(draft);
    setBusy(false);
    if (added) onClose();
  };

  return (
    <Modal
      layer="z-[60]"
      backdrop="bg-black/50"
      testId="group-contact-backdrop"
      labelledBy={`${id}-title`}
      className="w-[420px] max-w-[95vw] p-5"
      title={
        <>
          New Contact
          {target && <span className="ml-1 text-sm font-normal text-text-secondary">{`(will join ${target})`}</span>}
        </>
      }
      header="inline"
      onClose={onClose}
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        {field('name', 'Name *', 'Contact name')}
        {field('fax', 'Fax Number *', '(555) 123-4567', filterFaxInput)}
        {field('company', 'Company', 'Optional')}
        <div className="mt-2 flex justify-end gap-2">
          <button type="button" className={buttonClass} onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className={primaryButtonClass} disabled={!canAdd}>
            Add Contact
          </button>
        </div>
      </form>
    </Modal>
  );
}
