import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { ChevronRight, Download, FileSpreadsheet, Pencil, Phone, Plus, Search, Trash2, Upload, X } from 'lucide-react';
import { Modal } from '../components/Modal';
import { callBackend } from '../native/backend';
import { dialogs, isNativeHost } from '../native/framework';
import type { BatchRecipient } from '../send/batch';
import { buttonClass } from '../settings/shared';
import { Avatar } from './Avatar';
import { ContactEditForm } from './ContactEditForm';
import { CsvImportPreviewDialog } from './CsvImportPreviewDialog';
import { GroupContactDialog, type GroupContactDraft } from './GroupContactDialog';
import { GroupPane, type GroupMode } from './GroupPane';
import {
  batchRecipientOf,
  companyBuckets,
  csvPreviewOf,
  formatFaxDisplay,
  groupMembers,
  groupSummaries,
  groupsOf,
  isEmptyContact,
  matchesSearch,
  plural,
  type Contact,
  type CsvImportPreview,
} from './contacts';

export type AddressBookTab = 'contacts' | 'companies' | 'groups';

/** How long a success or error line stays under the toolbar. */
export const MESSAGE_MS = 3000;
export const SEARCH_FOCUS_DELAY_MS = 100;
export const HIGHLIGHT_SCROLL_DELAY_MS = 150;
export const HIGHLIGHT_MS = 2000;

export interface AddressBookDialogProps {
  open: boolean;
  onClose: () => void;
  /** Pick mode: a click on a contact row hands the contact over. */
  onSelect?: (contact: Contact) => void;
  /** A contact to highlight and scroll to once the list is loaded. */
  focusContactId?: string | null;
  /** Opens the add form filled in; keep the object stable while the dialog is open. */
  prefillContact?: { name: string; fax: string } | null;
  /** "Send to Group": the group's name and its members as a batch addresses them. */
  onSendToGroup?: (groupName: string, members: BatchRecipient[]) => void;
}

type Message = { type: 'success' | 'error'; text: string };

const emptyForm = (name = '', fax = ''): Contact => ({ id: '', name, fax, company: '', notes: '' });
const firstPath = (p: string | string[] | null) => (Array.isArray(p) ? (p[0] ?? null) : p);
const iconButton = 'rounded-lg border border-border p-2 text-text-secondary hover:bg-background hover:text-text-primary';

function ContactRow({
  contact,
  highlighted,
  confirming,
  onEdit,
  onAskDelete,
  onDelete,
  onSelect,
}: {
  contact: Contact;
  highlighted: boolean;
  confirming: boolean;
  onEdit: () => void;
  onAskDelete: () => void;
  onDelete: () => void;
  onSelect?: () => void;
}) {
  const company = typeof contact.company === 'string' ? contact.company.trim() : '';
  return (
    <div
      data-testid="contact-row"
      data-contact-id={contact.id}
      role={onSelect ? 'button' : undefined}
      tabIndex={onSelect ? 0 : undefined}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (onSelect && e.key === 'Enter' && e.target === e.currentTarget) onSelect();
      }}
      className={`flex items-center gap-3 rounded-lg px-3 py-2 ${onSelect ? 'cursor-pointer' : ''} hover:bg-background ${
        highlighted ? 'ring-2 ring-accent' : ''
      }`}
    >
      <Avatar name={contact.name} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm text-text-primary" title={company ? `${contact.name} · ${company}` : contact.name}>
          <span className="font-medium">{contact.name}</span>
          {company && <span className="text-text-muted"> · {company}</span>}
        </div>
        <div className="flex items-center gap-1 text-xs text-text-secondary">
          <Phone className="h-3 w-3" aria-hidden />
          <span className="font-mono">{formatFaxDisplay(contact.fax)}</span>
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-0.5" onClick={(e) => e.stopPropagation()}>
        <button type="button" title="Edit" aria-label="Edit" className="rounded p-1.5 text-text-muted hover:text-text-primary" onClick={onEdit}>
          <Pencil className="h-4 w-4" aria-hidden />
        </button>
        {confirming ? (
          <button type="button" className="rounded bg-error px-2 py-1 text-xs font-semibold text-white" onClick={onDelete}>
            Confirm
          </button>
        ) : (
          <button type="button" title="Delete" aria-label="Delete" className="rounded p-1.5 text-text-muted hover:text-error" onClick={onAskDelete}>
            <Trash2 className="h-4 w-4" aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}

function EmptyView({ text, action, onAction }: { text: string; action?: string; onAction?: () => void }) {
  return (
    <div className="px-4 py-10 text-center">
      <p className="text-sm text-text-muted">{text}</p>
      {action && (
        <button type="button" className="mt-3 text-sm font-semibold text-accent hover:underline" onClick={onAction}>
          {action}
        </button>
      )}
    </div>
  );
}

/** The fax contacts, by name, by company and in groups; the sidecar keeps them. */
export function AddressBookDialog({ open, onClose, onSelect, focusContactId, prefillContact, onSendToGroup }: AddressBookDialogProps) {
  const [contacts, setContacts] = useState<Contact[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [tab, setTab] = useState<AddressBookTab>('contacts');
  const [form, setForm] = useState<Contact | null>(null);
  const [formIsNew, setFormIsNew] = useState(false);
  const [formKey, setFormKey] = useState(0);
  const [pendingDelete, setPendingDelete] = useState<string | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [selectedGroup, setSelectedGroup] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [groupName, setGroupName] = useState('');
  const [renaming, setRenaming] = useState(false);
  const [confirmDeleteGroup, setConfirmDeleteGroup] = useState(false);
  const [groupMode, setGroupMode] = useState<GroupMode>('view');
  // Contacts added while picking existing ones: they keep their row, marked, so the rows under the
  // pointer do not move up after each click.
  const [addedHere, setAddedHere] = useState<ReadonlySet<string>>(() => new Set());
  const [groupContactOpen, setGroupContactOpen] = useState(false);
  const [csvPreview, setCsvPreview] = useState<CsvImportPreview | null>(null);
  const [csvBusy, setCsvBusy] = useState(false);

  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const loadSeq = useRef(0);
  // The contact to highlight once the list loaded at opening (or a later one) has arrived.
  const pendingHighlight = useRef<{ id: string; afterSeq: number } | null>(null);
  const [highlightRequest, setHighlightRequest] = useState<{ id: string } | null>(null);

  const say = (type: Message['type'], text: string) => setMessage({ type, text });

  // Only the newest load may replace the list.
  const load = useCallback(async () => {
    const seq = ++loadSeq.current;
    setLoading(true);
    let list: Contact[] = [];
    try {
      const r = await callBackend('get_contacts');
      list = Array.isArray(r?.contacts) ? r.contacts : [];
    } catch {
      list = [];
    }
    if (seq !== loadSeq.current) return;
    setContacts(list);
    setLoading(false);
    const wanted = pendingHighlight.current;
    if (wanted && seq >= wanted.afterSeq) {
      pendingHighlight.current = null;
      setHighlightRequest({ id: wanted.id });
    }
  }, []);

  const openForm = (record: Contact, isNew: boolean) => {
    setForm(record);
    setFormIsNew(isNew);
    setFormKey((k) => k + 1);
  };

  useEffect(() => {
    if (!open) return;
    setSearch('');
    setForm(null);
    setPendingDelete(null);
    setHighlight(null);
    setMessage(null);
    setSelectedGroup(null);
    setCreating(false);
    setGroupName('');
    setRenaming(false);
    setConfirmDeleteGroup(false);
    setGroupMode('view');
    setGroupContactOpen(false);
    void load();
    pendingHighlight.current = focusContactId ? { id: focusContactId, afterSeq: loadSeq.current } : null;
    if (prefillContact) {
      // The add form lives beside the contact views only.
      setTab((t) => (t === 'groups' ? 'contacts' : t));
      openForm(emptyForm(prefillContact.name, prefillContact.fax), true);
      return;
    }
    // A contact to show is found in the plain list; its company bucket may be collapsed.
    if (focusContactId) setTab('contacts');
    const t = setTimeout(() => searchRef.current?.focus(), SEARCH_FOCUS_DELAY_MS);
    return () => clearTimeout(t);
    // focusContactId is read at opening only; its own effect follows it below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, prefillContact, load]);

  useEffect(() => {
    if (!highlightRequest) return;
    const id = highlightRequest.id;
    setHighlight(id);
    const scroll = setTimeout(() => {
      const rows = listRef.current?.querySelectorAll<HTMLElement>('[data-contact-id]') ?? [];
      const row = [...rows].find((el) => el.dataset.contactId === id);
      row?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
    }, HIGHLIGHT_SCROLL_DELAY_MS);
    const clear = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => {
      clearTimeout(scroll);
      clearTimeout(clear);
    };
  }, [highlightRequest]);

  useEffect(() => {
    if (!message) return;
    const t = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(t);
  }, [message]);

  const visible = useMemo(() => contacts.filter((c) => !isEmptyContact(c)), [contacts]);
  const emptyCount = contacts.length - visible.length;
  const matching = useMemo(() => visible.filter((c) => matchesSearch(c, search)), [visible, search]);
  const buckets = useMemo(() => companyBuckets(matching), [matching]);
  const groups = useMemo(() => {
    const q = search.trim().toLowerCase();
    return groupSummaries(contacts).filter((g) => g.name.toLowerCase().includes(q));
  }, [contacts, search]);
  const target = creating ? groupName.trim() : (selectedGroup ?? '');
  useEffect(() => setAddedHere(new Set()), [groupMode, target]);
  const members = useMemo(() => (selectedGroup ? groupMembers(contacts, selectedGroup) : []), [contacts, selectedGroup]);

  if (!open) return null;

  // --- groups -----------------------------------------------------------------------------
  const resetGroupModes = () => {
    setRenaming(false);
    setConfirmDeleteGroup(false);
    setGroupMode('view');
  };
  const startNewGroup = () => {
    resetGroupModes();
    setSelectedGroup(null);
    setCreating(true);
    setGroupName('');
  };
  const selectGroup = (name: string) => {
    resetGroupModes();
    setCreating(false);
    setSelectedGroup(name);
    setForm(null);
  };
  const leaveGroup = () => {
    resetGroupModes();
    setCreating(false);
    setSelectedGroup(null);
  };
  /** The first member makes a group that is being created real. */
  const finishCreating = (name: string) => {
    if (!creating) return;
    setCreating(false);
    setSelectedGroup(name);
  };
  const saveRename = async () => {
    const old = selectedGroup ?? '';
    const next = groupName.trim();
    if (!next || next === old) {
      setRenaming(false);
      setGroupName(old);
      return;
    }
    try {
      await callBackend('rename_group', { old_name: old, new_name: next });
    } catch {
      say('error', 'Rename failed');
      return;
    }
    setRenaming(false);
    setSelectedGroup(next);
    await load();
  };
  const deleteGroup = async () => {
    if (!selectedGroup) return;
    try {
      await callBackend('delete_group', { name: selectedGroup });
    } catch {
      say('error', 'Delete failed');
      return;
    }
    setConfirmDeleteGroup(false);
    setSelectedGroup(null);
    await load();
  };
  const addToGroup = async (c: Contact) => {
    const name = target;
    if (!name) return;
    try {
      await callBackend('update_contact', { id: c.id, groups: [...new Set([...groupsOf(c), name])] });
    } catch {
      say('error', 'Add to group failed');
      return;
    }
    setAddedHere((s) => new Set(s).add(c.id));
    finishCreating(name);
    await load();
  };
  const removeFromGroup = async (c: Contact) => {
    const name = selectedGroup ?? '';
    try {
      await callBackend('update_contact', { id: c.id, groups: groupsOf(c).filter((g) => g.trim() !== name) });
    } catch {
      say('error', 'Remove from group failed');
      return;
    }
    await load();
  };
  const addGroupContact = async (draft: GroupContactDraft): Promise<boolean> => {
    const name = target;
    try {
      await callBackend('add_contact', {
        name: draft.name.trim(),
        fax: draft.fax.trim(),
        company: draft.company.trim(),
        groups: name ? [name] : [],
      });
    } catch {
      say('error', 'Add contact failed');
      return false;
    }
    if (name) finishCreating(name);
    await load();
    return true;
  };

  // --- contacts ---------------------------------------------------------------------------
  const add = () => {
    if (tab === 'groups') startNewGroup();
    else openForm(emptyForm(), true);
  };
  const saveForm = async () => {
    if (!form) return;
    try {
      if (formIsNew) await callBackend('add_contact', { ...form, id: '' });
      else await callBackend('update_contact', form);
    } catch {
      return;
    }
    setForm(null);
    await load();
  };
  const deleteContact = async (id: string) => {
    try {
      await callBackend('delete_contact', { id });
    } catch {
      return;
    }
    setPendingDelete(null);
    if (form?.id === id && !formIsNew) setForm(null);
    await load();
  };
  const cleanUp = async () => {
    try {
      const r = await callBackend('cleanup_empty_contacts');
      const removed = Number(r?.removed) || 0;
      if (removed > 0) say('success', `Removed ${plural(removed, 'empty contact')}`);
    } catch {
      say('error', 'Cleanup failed');
      return;
    }
    await load();
  };

  // --- files ------------------------------------------------------------------------------
  const showPreview = (p: CsvImportPreview, none: () => void) => {
    if (p.validCount > 0) setCsvPreview(p);
    else none();
  };
  const importContacts = async () => {
    try {
      if (!isNativeHost()) {
        console.log('[dev] Import contacts — would open file dialog');
        const p = csvPreviewOf(await callBackend('preview_csv_import', { path: 'mock.csv' }));
        showPreview(p, () => say('success', 'Import logged to console (dev mode)'));
        return;
      }
      const path = firstPath(
        await dialogs.open({ title: 'Import Contacts', multiple: false, filters: [{ name: 'Contacts', extensions: ['json', 'csv'] }] }),
      );
      if (!path) return;
      if (path.toLowerCase().endsWith('.csv')) {
        const p = csvPreviewOf(await callBackend('preview_csv_import', { path }));
        showPreview(p, () => say('error', 'No valid contacts found in CSV file'));
        return;
      }
      await callBackend('import_contacts', { path });
      say('success', 'Contacts imported successfully');
    } catch (e) {
      console.error('Import failed:', e);
      say('error', 'Import failed');
      return;
    }
    await load();
  };
  const exportContacts = async () => {
    if (!isNativeHost()) {
      console.log('[dev] Export contacts — would open save dialog');
      say('success', 'Export logged to console (dev mode)');
      return;
    }
    try {
      const path = await dialogs.save({ title: 'Export Contacts', defaultPath: 'contacts.json', filters: [{ name: 'JSON', extensions: ['json'] }] });
      if (!path) return;
      await callBackend('export_contacts', { path });
      say('success', 'Contacts exported successfully');
    } catch (e) {
      console.error('Export failed:', e);
      say('error', 'Export failed');
    }
  };
  const saveTemplate = async () => {
    if (!isNativeHost()) {
      console.log('[dev] Download CSV template — would open save dialog');
      say('success', 'Template download logged (dev mode)');
      return;
    }
    try {
      const path = await dialogs.save({
        title: 'Save CSV Template',
        defaultPath: 'contacts_template.csv',
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      });
      if (!path) return;
      await callBackend('generate_csv_template', { path });
      say('success', 'Template saved successfully');
    } catch {
      say('error', 'Template download failed');
    }
  };
  const confirmCsv = async () => {
    if (!csvPreview) return;
    setCsvBusy(true);
    try {
      const r = await callBackend('confirm_csv_import', { contacts: csvPreview.validContacts });
      const count = Number(r?.count) || 0;
      // A contact already in the book is skipped; saying so accounts for every row the preview counted.
      const present = Number(r?.already_present) || 0;
      const note = present > 0 ? ` (${present} already in the address book)` : '';
      say('success', `Imported ${count} contact${count === 1 ? '' : 's'} from CSV${note}`);
    } catch {
      say('error', 'CSV import failed');
      return;
    } finally {
      setCsvBusy(false);
    }
    setCsvPreview(null);
    await load();
  };

  // --- rendering --------------------------------------------------------------------------
  const row = (c: Contact) => (
    <ContactRow
      key={c.id}
      contact={c}
      highlighted={highlight === c.id}
      confirming={pendingDelete === c.id}
      onEdit={() => openForm({ ...c }, false)}
      onAskDelete={() => setPendingDelete(c.id)}
      onDelete={() => void deleteContact(c.id)}
      onSelect={onSelect ? () => onSelect(c) : undefined}
    />
  );

  let list: ReactNode;
  if (tab === 'contacts') {
    list =
      matching.length > 0 ? (
        matching.map(row)
      ) : search ? (
        <EmptyView text="No contacts match your search" />
      ) : (
        <EmptyView text="No contacts yet" action="Add your first contact" onAction={add} />
      );
  } else if (tab === 'companies') {
    list =
      buckets.length > 0 ? (
        buckets.map((b) => {
          const key = b.company ?? '';
          const isOpen = expanded.has(key);
          return (
            <div key={key || '\u0000ungrouped'}>
              <button
                type="button"
                aria-expanded={isOpen}
                className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-background"
                onClick={() =>
                  setExpanded((prev) => {
                    const next = new Set(prev);
                    if (!next.delete(key)) next.add(key);
                    return next;
                  })
                }
              >
                <ChevronRight className={`h-4 w-4 text-text-muted transition-transform ${isOpen ? 'rotate-90' : ''}`} aria-hidden />
                <span className="min-w-0 flex-1 truncate text-sm font-medium text-text-primary" title={b.company ?? undefined}>
                  {b.company ?? 'Ungrouped'}
                </span>
                <span className="shrink-0 whitespace-nowrap text-xs text-text-muted">{plural(b.contacts.length, 'contact')}</span>
              </button>
              {isOpen && <div className="pl-4">{b.contacts.map(row)}</div>}
            </div>
          );
        })
      ) : search ? (
        <EmptyView text="No companies match your search" />
      ) : (
        <EmptyView text="No contacts yet" action="Add your first contact" onAction={add} />
      );
  } else {
    list =
      groups.length > 0 ? (
        groups.map((g) => (
          <button
            key={g.name}
            type="button"
            aria-pressed={selectedGroup === g.name}
            className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left hover:bg-background ${
              selectedGroup === g.name ? 'bg-accent/10' : ''
            }`}
            onClick={() => selectGroup(g.name)}
          >
            <Avatar name={g.name} />
            <span className="min-w-0 flex-1">
              <span className="block truncate text-sm font-medium text-text-primary">{g.name}</span>
              <span className="block text-xs text-text-muted">{plural(g.memberCount, 'member')}</span>
            </span>
          </button>
        ))
      ) : search.trim() ? (
        <EmptyView text="No groups match your search" />
      ) : (
        <EmptyView text="No groups yet" action="Create your first group" onAction={startNewGroup} />
      );
  }

  let pane: ReactNode;
  if (tab === 'groups') {
    pane = (
      <GroupPane
        selectedGroup={selectedGroup}
        creating={creating}
        groupName={groupName}
        onGroupNameChange={setGroupName}
        renaming={renaming}
        onStartRename={() => {
          setRenaming(true);
          setGroupName(selectedGroup ?? '');
        }}
        onCancelRename={() => {
          setRenaming(false);
          setGroupName(selectedGroup ?? '');
        }}
        onSaveRename={() => void saveRename()}
        onBack={leaveGroup}
        onNewGroup={startNewGroup}
        mode={groupMode}
        onModeChange={setGroupMode}
        members={members}
        candidates={visible.filter((c) => addedHere.has(c.id) || !groupsOf(c).some((g) => g.trim() === target))}
        added={addedHere}
        targetName={target}
        onAdd={(c) => void addToGroup(c)}
        onRemove={(c) => void removeFromGroup(c)}
        onAddNew={() => setGroupContactOpen(true)}
        confirmingDelete={confirmDeleteGroup}
        onAskDelete={() => setConfirmDeleteGroup(true)}
        onCancelDelete={() => setConfirmDeleteGroup(false)}
        onDelete={() => void deleteGroup()}
        onSendToGroup={
          onSendToGroup && selectedGroup
            ? () => onSendToGroup(selectedGroup, members.map(batchRecipientOf))
            : undefined
        }
      />
    );
  } else if (form) {
    pane = (
      <ContactEditForm
        key={formKey}
        value={form}
        isNew={formIsNew}
        onChange={setForm}
        onCancel={() => setForm(null)}
        onSave={() => void saveForm()}
      />
    );
  } else {
    pane = (
      <div className="flex h-full flex-col items-center justify-center text-center">
        <p className="text-sm font-medium text-text-secondary">No contact selected</p>
        <p className="mt-1 max-w-[280px] text-xs text-text-muted">
          Click the pencil icon on a contact to edit, or click <strong>+ Add</strong> to create a new one.
        </p>
      </div>
    );
  }

  const tabButton = (id: AddressBookTab, label: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      className={`border-b-2 px-3 py-2 text-sm ${
        tab === id ? 'border-accent font-semibold text-accent' : 'border-transparent text-text-secondary hover:text-text-primary'
      }`}
      onClick={() => setTab(id)}
    >
      {label}
    </button>
  );

  return (
    <Modal
      layer="z-50"
      backdrop="bg-black/50"
      testId="address-book-backdrop"
      labelledBy="address-book-title"
      tourId="address-book-dialog"
      className="flex flex-col"
      style={{ width: 'min(920px, 95vw)', height: 'min(640px, 80vh)' }}
      onClose={onClose}
      nested={
        <>
          {groupContactOpen && <GroupContactDialog target={target} onClose={() => setGroupContactOpen(false)} onAdd={addGroupContact} />}
          {csvPreview && (
            <CsvImportPreviewDialog preview={csvPreview} busy={csvBusy} onCancel={() => setCsvPreview(null)} onImport={() => void confirmCsv()} />
          )}
        </>
      }
    >
      <div className="flex items-center justify-between border-b border-border px-5 py-3">
        {/* The close button comes first in the document: the guided demo closes the book by it. */}
        <button
          type="button"
          aria-label="Close address book"
          className="order-last rounded p-1 text-text-muted hover:text-text-primary"
          onClick={onClose}
        >
          <X className="h-5 w-5" aria-hidden />
        </button>
        <h2 id="address-book-title" className="text-lg font-semibold text-text-primary">
          Address Book
        </h2>
      </div>

      <div className="flex items-center gap-2 px-5 pt-3">
        <div className="relative flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-text-muted" aria-hidden />
          <input
            ref={searchRef}
            type="search"
            aria-label="Search contacts"
            placeholder="Search contacts..."
            className="w-full rounded-lg border border-border bg-background py-2 pr-3 pl-9 text-sm text-text-primary placeholder:text-text-muted"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        </div>
        <button type="button" title="Import contacts" aria-label="Import contacts" className={iconButton} onClick={() => void importContacts()}>
          <Upload className="h-4 w-4" aria-hidden />
        </button>
        <button type="button" title="Export contacts" aria-label="Export contacts" className={iconButton} onClick={() => void exportContacts()}>
          <Download className="h-4 w-4" aria-hidden />
        </button>
        <button
          type="button"
          title="Download CSV template for importing contacts"
          className={`${buttonClass} flex items-center gap-1.5 py-2`}
          onClick={() => void saveTemplate()}
        >
          <FileSpreadsheet className="h-4 w-4" aria-hidden />
          Template
        </button>
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-lg bg-accent px-3 py-2 text-sm font-semibold text-white hover:bg-accent-hover"
          onClick={add}
        >
          <Plus className="h-4 w-4" aria-hidden />
          Add
        </button>
      </div>

      <div className="min-h-[1.75rem] px-5 pt-1">
        {message && (
          <p role={message.type === 'error' ? 'alert' : 'status'} className={`text-sm ${message.type === 'error' ? 'text-error' : 'text-accent'}`}>
            {message.text}
          </p>
        )}
      </div>

      <div role="tablist" aria-label="Address book views" className="flex gap-1 border-b border-border px-5">
        {tabButton('contacts', 'Contacts')}
        {tabButton('companies', 'Companies')}
        {tabButton('groups', 'Groups')}
      </div>

      <div className="flex min-h-0 flex-1 overflow-hidden">
        <div ref={listRef} data-testid="address-book-list" className="w-[340px] shrink-0 overflow-y-auto border-r border-border p-2">
          {loading ? (
            <p className="px-3 py-6 text-center text-sm text-text-muted">Loading contacts...</p>
          ) : (
            <>
              {emptyCount > 0 && (
                <div className="mb-2 flex items-center justify-between rounded-lg bg-warning/10 px-3 py-2 text-xs text-warning">
                  <span>{emptyCount === 1 ? '1 empty contact hidden' : `${emptyCount} empty contacts hidden`}</span>
                  <button type="button" className="font-semibold hover:underline" onClick={() => void cleanUp()}>
                    Clean up
                  </button>
                </div>
              )}
              {list}
            </>
          )}
        </div>
        <div className="min-w-0 flex-1 overflow-y-auto p-5">{pane}</div>
      </div>
    </Modal>
  );
}
