import type { ReactNode } from 'react';
import { Check, Pencil, Plus, Send, Trash2 } from 'lucide-react';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import { Avatar } from './Avatar';
import { formatFaxDisplay, type Contact } from './contacts';

export type GroupMode = 'view' | 'pick-existing';

export interface GroupPaneProps {
  selectedGroup: string | null;
  creating: boolean;
  groupName: string;
  onGroupNameChange: (name: string) => void;
  renaming: boolean;
  onStartRename: () => void;
  onCancelRename: () => void;
  onSaveRename: () => void;
  onBack: () => void;
  onNewGroup: () => void;
  mode: GroupMode;
  onModeChange: (mode: GroupMode) => void;
  members: Contact[];
  /** Contacts that may still join the target group, and those of them added since picking began. */
  candidates: Contact[];
  added?: ReadonlySet<string>;
  targetName: string;
  onAdd: (contact: Contact) => void;
  onRemove: (contact: Contact) => void;
  onAddNew: () => void;
  confirmingDelete: boolean;
  onAskDelete: () => void;
  onCancelDelete: () => void;
  onDelete: () => void;
  /** Absent when there is nobody to hand a batch to. */
  onSendToGroup?: () => void;
}

const heading = 'text-xs font-semibold tracking-wide text-text-muted uppercase';

function PersonLine({ contact, children }: { contact: Contact; children?: ReactNode }) {
  return (
    <>
      <Avatar name={contact.name} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm text-text-primary">{contact.name || '(unnamed)'}</span>
        <span className="block font-mono text-xs text-text-secondary">{formatFaxDisplay(contact.fax)}</span>
      </span>
      {children}
    </>
  );
}

/** The right-hand pane of the Groups view: one group's name, members and batch hand-off. */
export function GroupPane(p: GroupPaneProps) {
  if (!p.selectedGroup && !p.creating) {
    return (
      <div className="flex h-full flex-col items-center justify-center text-center">
        <p className="text-sm font-medium text-text-secondary">No group selected</p>
        <p className="mt-1 text-xs text-text-muted">Pick a group on the left, or start a new one.</p>
        <button type="button" className={`${primaryButtonClass} mt-4`} onClick={p.onNewGroup}>
          New Group
        </button>
      </div>
    );
  }

  const editingName = p.creating || p.renaming;
  const addBlocked = p.creating && p.groupName.trim() === '';
  const count = p.creating ? 0 : p.members.length;
  const sendHint =
    count === 0 ? 'Add at least one contact to this group to enable batch send' : `Send to ${count} ${count === 1 ? 'recipient' : 'recipients'}`;

  return (
    <div className="flex h-full flex-col">
      <div className="mb-4 flex items-center gap-2">
        <button type="button" title="Back to Groups list" className="text-sm text-accent hover:underline" onClick={p.onBack}>
          ← Groups
        </button>
        <span className="text-text-muted">/</span>
        {editingName ? (
          <input
            aria-label="Group name"
            placeholder="Group name"
            autoFocus
            className="min-w-0 flex-1 rounded-lg border border-border bg-background px-2 py-1 text-sm text-text-primary placeholder:text-text-muted"
            value={p.groupName}
            onChange={(e) => p.onGroupNameChange(e.target.value)}
            onKeyDown={(e) => {
              if (!p.renaming) return;
              if (e.key === 'Enter') p.onSaveRename();
              else if (e.key === 'Escape') p.onCancelRename();
            }}
          />
        ) : (
          <>
            <h3 className="truncate text-base font-semibold text-text-primary">{p.selectedGroup}</h3>
            <button type="button" title="Rename group" aria-label="Rename group" className="rounded p-1 text-text-muted hover:text-text-primary" onClick={p.onStartRename}>
              <Pencil className="h-4 w-4" aria-hidden />
            </button>
          </>
        )}
        {p.renaming && (
          <>
            <button type="button" className={primaryButtonClass} onClick={p.onSaveRename}>
              Save
            </button>
            <button type="button" className={buttonClass} onClick={p.onCancelRename}>
              Cancel
            </button>
          </>
        )}
      </div>

      <div className="flex-1">
        {p.mode === 'view' ? (
          <>
            <h4 className={heading}>{`Members (${count})`}</h4>
            {p.creating ? (
              <p className="mt-2 text-sm text-text-muted">
                {p.groupName.trim() ? 'Add contacts to finish creating this group.' : 'Type a group name, then add at least one contact.'}
              </p>
            ) : p.members.length === 0 ? (
              <p className="mt-2 text-sm text-text-muted">This group has no members.</p>
            ) : (
              <ul aria-label="Members" className="mt-2 space-y-1">
                {p.members.map((c) => (
                  <li key={c.id} className="flex items-center gap-3 rounded-lg px-2 py-1.5 hover:bg-background">
                    <PersonLine contact={c}>
                      <button
                        type="button"
                        title="Remove from group"
                        aria-label="Remove from group"
                        className="rounded p-1.5 text-text-muted hover:text-error"
                        onClick={() => p.onRemove(c)}
                      >
                        <Trash2 className="h-4 w-4" aria-hidden />
                      </button>
                    </PersonLine>
                  </li>
                ))}
              </ul>
            )}
            <div className="mt-4 flex gap-2">
              <button type="button" className={buttonClass} disabled={addBlocked} onClick={() => p.onModeChange('pick-existing')}>
                Add existing contact
              </button>
              <button type="button" className={buttonClass} disabled={addBlocked} onClick={p.onAddNew}>
                Add new contact
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="flex items-center justify-between">
              <h4 className={heading}>Add existing contacts</h4>
              <button type="button" className={buttonClass} onClick={() => p.onModeChange('view')}>
                Done
              </button>
            </div>
            {p.candidates.length > 0 && (
              <ul aria-label="Contacts to add" className="mt-2 space-y-1">
                {p.candidates.map((c) => {
                  const added = p.added?.has(c.id) ?? false;
                  return (
                    <li key={c.id}>
                      <button
                        type="button"
                        disabled={added}
                        className="flex w-full items-center gap-3 rounded-lg px-2 py-1.5 text-left enabled:hover:bg-background"
                        onClick={() => p.onAdd(c)}
                      >
                        <PersonLine contact={c}>
                          {added ? (
                            <span className="flex items-center gap-1 text-xs text-success">
                              <Check className="h-4 w-4" aria-hidden />
                              Added
                            </span>
                          ) : (
                            <Plus className="h-4 w-4 text-accent" aria-label="+" />
                          )}
                        </PersonLine>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
            {p.candidates.every((c) => p.added?.has(c.id)) && (
              <p className="mt-2 text-sm text-text-muted">All contacts are already in this group.</p>
            )}
          </>
        )}
      </div>

      {p.selectedGroup && !p.creating && (
        <div className="mt-4 flex items-center justify-between border-t border-border pt-3">
          {p.confirmingDelete ? (
            <div className="flex items-center gap-2 text-sm">
              <span className="text-text-secondary">Delete this group? Contacts are kept.</span>
              <button type="button" className="rounded-lg bg-error px-3 py-1.5 text-sm font-semibold text-white" onClick={p.onDelete}>
                Delete group
              </button>
              <button type="button" className={buttonClass} onClick={p.onCancelDelete}>
                Cancel
              </button>
            </div>
          ) : (
            <button type="button" className="text-sm text-error hover:underline" onClick={p.onAskDelete}>
              Delete group
            </button>
          )}
          <button
            type="button"
            title={sendHint}
            disabled={!p.onSendToGroup || count === 0}
            className={`${primaryButtonClass} flex items-center gap-1.5`}
            onClick={p.onSendToGroup}
          >
            <Send className="h-4 w-4" aria-hidden />
            Send to Group
          </button>
        </div>
      )}
    </div>
  );
}
