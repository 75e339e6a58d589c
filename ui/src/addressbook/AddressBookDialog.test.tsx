import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import type { ContactRecord } from '../native/types';
import { advance, deferred, installBridge } from '../test/helpers';
import { AddressBookDialog, type AddressBookDialogProps } from './AddressBookDialog';

/** The sidecar's address book as far as the dialog sees it: a list that the methods change. */
function fakeBook(initial: ContactRecord[], overrides: Record<string, FakeAnswer> = {}) {
  let contacts = initial.map((x) => ({ ...x }));
  let nextId = 100;
  const sidecar: Record<string, FakeAnswer> = {
    get_contacts: () => ({ contacts }),
    add_contact: (p: ContactRecord) => {
      contacts.push({ ...p, id: String(nextId++) });
      return { ok: true };
    },
    update_contact: (p: ContactRecord) => {
      contacts = contacts.map((x) => (x.id === p.id ? { ...x, ...p } : x));
      return { ok: true };
    },
    delete_contact: (p: { id: string }) => {
      contacts = contacts.filter((x) => x.id !== p.id);
      return { ok: true };
    },
    rename_group: (p: { old_name: string; new_name: string }) => {
      contacts = contacts.map((x) => ({ ...x, groups: (x.groups ?? []).map((g) => (g === p.old_name ? p.new_name : g)) }));
      return { ok: true };
    },
    delete_group: (p: { name: string }) => {
      contacts = contacts.map((x) => ({ ...x, groups: (x.groups ?? []).filter((g) => g !== p.name) }));
      return { ok: true };
    },
    ...overrides,
  };
  return { sidecar, contacts: () => contacts };
}

const ANA = { id: '1', name: 'Dr. Ana Ruiz', fax: '15553010201', company: 'Ruiz Family Medicine', groups: ['Referring'], tier: 'gold' };
const CLINIC = { id: '2', name: 'Riverside Clinic', fax: '5553010401', company: 'ACME Health', groups: [] };
const PLAIN = { id: '3', name: 'Bob Plain', fax: '555-0101' };
const BLANK = { id: '9', name: ' ', fax: '' };

async function openBook(
  initial: ContactRecord[],
  props: Partial<AddressBookDialogProps> = {},
  extra: { sidecar?: Record<string, FakeAnswer>; commands?: Record<string, FakeAnswer> } = {},
) {
  const book = fakeBook(initial, extra.sidecar);
  const bridge = installBridge({ sidecar: book.sidecar, commands: extra.commands });
  const onClose = vi.fn();
  const view = render(<AddressBookDialog open onClose={onClose} {...props} />);
  await advance(0);
  return { bridge, book, onClose, view };
}

const names = () => screen.queryAllByTestId('contact-row').map((r) => within(r).getByText(/./, { selector: '.font-medium' }).textContent);
const rowOf = (name: string) => screen.getByText(name).closest('[data-testid="contact-row"]') as HTMLElement;
const click = (el: HTMLElement) => act(() => el.click());
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const tab = (name: string) => click(screen.getByRole('tab', { name }));
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('AddressBookDialog contacts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('lists the contacts, hides empty ones behind a banner and cleans them up', async () => {
    let removed = 0;
    const { bridge } = await openBook([ANA, BLANK, { ...BLANK, id: '8' }, CLINIC], {}, {
      sidecar: { cleanup_empty_contacts: () => ({ ok: true, removed }) },
    });
    expect(screen.getByRole('dialog', { name: 'Address Book' })).toHaveAttribute('data-tour-id', 'address-book-dialog');
    expect(within(screen.getByRole('dialog')).getAllByRole('button')[0]).toHaveAccessibleName('Close address book');
    expect(names()).toEqual(['Dr. Ana Ruiz', 'Riverside Clinic']);
    expect(within(rowOf('Dr. Ana Ruiz')).getByText('(555) 301-0201')).toBeInTheDocument();
    expect(screen.getByText('2 empty contacts hidden')).toBeInTheDocument();

    click(button('Clean up'));
    await advance(0);
    expect(bridge.sidecarCalls('cleanup_empty_contacts')).toEqual([{}]);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();

    removed = 2;
    click(button('Clean up'));
    await advance(0);
    expect(screen.getByRole('status')).toHaveTextContent('Removed 2 empty contacts');
    await advance(3000);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
  });

  it('says so when cleaning up fails', async () => {
    await openBook([BLANK], {}, { sidecar: { cleanup_empty_contacts: reject('sidecar not running') } });
    expect(screen.getByText('1 empty contact hidden')).toBeInTheDocument();
    expect(screen.getByText('No contacts yet')).toBeInTheDocument();
    click(button('Clean up'));
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('Cleanup failed');
  });

  it('finds a contact by company in any case, in the list and in its company bucket', async () => {
    await openBook([ANA, CLINIC, PLAIN]);
    type('Search contacts', 'acme');
    expect(names()).toEqual(['Riverside Clinic']);
    tab('Companies');
    const bucket = button(/ACME Health/);
    expect(bucket).toHaveTextContent('1 contact');
    expect(screen.queryAllByTestId('contact-row')).toHaveLength(0);
    click(bucket);
    expect(names()).toEqual(['Riverside Clinic']);
    type('Search contacts', '');
    expect(screen.getAllByRole('button', { expanded: false }).map((b) => b.textContent)).toEqual([
      'Ruiz Family Medicine1 contact',
      'Ungrouped1 contact',
    ]);
    type('Search contacts', 'zzz');
    expect(screen.getByText('No companies match your search')).toBeInTheDocument();
    tab('Contacts');
    expect(screen.getByText('No contacts match your search')).toBeInTheDocument();
  });

  it('adds a contact as typed, with only fax characters kept', async () => {
    const { bridge } = await openBook([]);
    click(button('Add your first contact'));
    expect(screen.getByLabelText('Name *')).toHaveFocus();
    const save = button('Add Contact');
    expect(save).toBeDisabled();
    type('Name *', ' Dr. Kim ');
    type('Fax Number *', 'tel: (555) 301-0999');
    expect(screen.getByLabelText('Fax Number *')).toHaveValue(' (555) 301-0999');
    click(screen.getByLabelText('Use custom cover sheet for this contact'));
    type('ATTN', 'Dr. Kim');
    click(screen.getByLabelText('Use custom cover sheet for this contact'));
    expect(screen.queryByLabelText('ATTN')).not.toBeInTheDocument();
    click(save);
    await advance(0);
    expect(bridge.sidecarCalls('add_contact')).toEqual([
      {
        id: '',
        name: ' Dr. Kim ',
        fax: ' (555) 301-0999',
        company: '',
        notes: '',
        custom_cover_sheet: false,
        custom_cover_sheet_attn: 'Dr. Kim',
      },
    ]);
    expect(screen.queryByRole('form')).not.toBeInTheDocument();
    expect(names()).toEqual([' Dr. Kim ']);
  });

  it('sends the whole edited record back, keeping members it does not show', async () => {
    const { bridge } = await openBook([ANA], {}, { sidecar: { update_contact: reject('database is locked') } });
    click(within(rowOf('Dr. Ana Ruiz')).getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('form', { name: 'Edit Contact' })).toBeInTheDocument();
    type('Notes', 'Prefers mornings');
    click(button('Save Changes'));
    await advance(0);
    expect(bridge.sidecarCalls('update_contact')).toEqual([{ ...ANA, notes: 'Prefers mornings' }]);
    // a refused save leaves the form open with what was typed
    expect(screen.getByLabelText('Notes')).toHaveValue('Prefers mornings');
  });

  it('deletes a contact only after Confirm', async () => {
    const { bridge } = await openBook([ANA, CLINIC]);
    click(within(rowOf('Riverside Clinic')).getByRole('button', { name: 'Delete' }));
    expect(bridge.sidecarCalls('delete_contact')).toEqual([]);
    click(within(rowOf('Riverside Clinic')).getByRole('button', { name: 'Confirm' }));
    await advance(0);
    expect(bridge.sidecarCalls('delete_contact')).toEqual([{ id: '2' }]);
    expect(names()).toEqual(['Dr. Ana Ruiz']);
  });

  it('hands a clicked contact over in pick mode, but not through its buttons', async () => {
    const onSelect = vi.fn();
    await openBook([ANA], { onSelect });
    click(within(rowOf('Dr. Ana Ruiz')).getByRole('button', { name: 'Edit' }));
    expect(onSelect).not.toHaveBeenCalled();
    click(rowOf('Dr. Ana Ruiz'));
    expect(onSelect).toHaveBeenCalledWith(ANA);
  });

  it('opens the add form prefilled from the fax history', async () => {
    await openBook([ANA], { prefillContact: { name: '', fax: '(555) 555-0999' } });
    expect(screen.getByRole('form', { name: 'Add Contact' })).toBeInTheDocument();
    expect(screen.getByLabelText('Name *')).toHaveValue('');
    expect(screen.getByLabelText('Fax Number *')).toHaveValue('(555) 555-0999');
  });

  it('highlights the contact it was opened on for two seconds', async () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    await openBook([ANA, CLINIC], { focusContactId: '2' });
    expect(rowOf('Riverside Clinic').className).toContain('ring-2');
    await advance(150);
    expect(scroll).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' });
    await advance(1850);
    expect(rowOf('Riverside Clinic').className).not.toContain('ring-2');
  });

  it('highlights on a later opening only once that opening has loaded the list', async () => {
    Element.prototype.scrollIntoView = vi.fn();
    const { bridge, view, onClose } = await openBook([ANA, CLINIC]);
    const slow = deferred<unknown>();
    bridge.sidecar.get_contacts = () => slow.promise;
    view.rerender(<AddressBookDialog open={false} onClose={onClose} />);
    view.rerender(<AddressBookDialog open onClose={onClose} focusContactId="2" />);
    await advance(200);
    expect(screen.getByText('Loading contacts...')).toBeInTheDocument();
    expect(Element.prototype.scrollIntoView).not.toHaveBeenCalled();
    slow.resolve({ contacts: [ANA, CLINIC] });
    await advance(0);
    expect(rowOf('Riverside Clinic').className).toContain('ring-2');
    await advance(150);
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledTimes(1);
  });

  it('clears the search and the form each time it opens, and keeps the tab', async () => {
    const { view, onClose } = await openBook([ANA]);
    tab('Companies');
    type('Search contacts', 'ruiz');
    click(button('Add'));
    view.rerender(<AddressBookDialog open={false} onClose={onClose} />);
    view.rerender(<AddressBookDialog open onClose={onClose} />);
    await advance(100);
    expect(screen.getByLabelText('Search contacts')).toHaveValue('');
    expect(screen.getByLabelText('Search contacts')).toHaveFocus();
    expect(screen.getByText('No contact selected')).toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Companies' })).toHaveAttribute('aria-selected', 'true');
  });
});

describe('AddressBookDialog groups', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const members = () => within(screen.getByRole('list', { name: 'Members' })).getAllByRole('listitem').map((li) => li.textContent);

  it('creates a group with its first member and then shows it selected', async () => {
    const { bridge } = await openBook([ANA, CLINIC, BLANK]);
    tab('Groups');
    click(button('Add'));
    expect(screen.getByText('Members (0)')).toBeInTheDocument();
    expect(screen.getByText('Type a group name, then add at least one contact.')).toBeInTheDocument();
    expect(button('Add existing contact')).toBeDisabled();
    expect(button('Add new contact')).toBeDisabled();
    type('Group name', '  Clinics ');
    expect(screen.getByText('Add contacts to finish creating this group.')).toBeInTheDocument();
    click(button('Add existing contact'));
    // the empty contact is not offered; Ana is not yet in "Clinics"
    const offered = within(screen.getByRole('list', { name: 'Contacts to add' })).getAllByRole('button');
    expect(offered.map((b) => b.textContent)).toEqual(['DDr. Ana Ruiz(555) 301-0201', 'RRiverside Clinic(555) 301-0401']);
    click(offered[1]);
    await advance(0);
    expect(bridge.sidecarCalls('update_contact')).toEqual([{ id: '2', groups: ['Clinics'] }]);
    expect(button(/^Clinics\s*1 member$/)).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('heading', { name: 'Clinics' })).toBeInTheDocument();
    click(button(/Dr\. Ana Ruiz/));
    await advance(0);
    expect(bridge.sidecarCalls('update_contact')[1]).toEqual({ id: '1', groups: ['Referring', 'Clinics'] });
    expect(screen.getByText('All contacts are already in this group.')).toBeInTheDocument();
    click(button('Done'));
    expect(members()).toEqual(['DDr. Ana Ruiz(555) 301-0201', 'RRiverside Clinic(555) 301-0401']);
  });

  it('keeps each row where it is while contacts are added, so every click adds the one under the pointer', async () => {
    const { bridge } = await openBook([ANA, CLINIC, PLAIN]);
    tab('Groups');
    click(button(/Referring/));
    click(button('Add existing contact'));
    const rows = () => within(screen.getByRole('list', { name: 'Contacts to add' })).getAllByRole('button');
    expect(rows().map((b) => b.textContent)).toEqual(['RRiverside Clinic(555) 301-0401', 'BBob Plain555-0101']);
    click(rows()[0]);
    await advance(0);
    expect(rows().map((b) => b.textContent)).toEqual(['RRiverside Clinic(555) 301-0401Added', 'BBob Plain555-0101']);
    expect(rows()[0]).toBeDisabled();
    expect(screen.queryByText('All contacts are already in this group.')).not.toBeInTheDocument();
    // the second row still holds the second contact
    click(rows()[1]);
    await advance(0);
    expect(bridge.sidecarCalls('update_contact')).toEqual([
      { id: '2', groups: ['Referring'] },
      { id: '3', groups: ['Referring'] },
    ]);
    expect(rows()[1]).toBeDisabled();
    expect(screen.getByText('All contacts are already in this group.')).toBeInTheDocument();
    // picking again starts from those not yet in the group
    click(button('Done'));
    click(button('Add existing contact'));
    expect(screen.queryByRole('list', { name: 'Contacts to add' })).not.toBeInTheDocument();
    expect(screen.getByText('All contacts are already in this group.')).toBeInTheDocument();
  });

  it('renames only to a new, non-blank name', async () => {
    const { bridge } = await openBook([ANA]);
    tab('Groups');
    click(button(/Referring/));
    for (const name of ['Referring', '   ']) {
      click(button('Rename group'));
      type('Group name', name);
      fireEvent.keyDown(screen.getByLabelText('Group name'), { key: 'Enter' });
      await advance(0);
      expect(screen.getByRole('heading', { name: 'Referring' })).toBeInTheDocument();
    }
    click(button('Rename group'));
    type('Group name', 'Doctors');
    fireEvent.keyDown(screen.getByLabelText('Group name'), { key: 'Escape' });
    expect(screen.getByRole('heading', { name: 'Referring' })).toBeInTheDocument();
    expect(bridge.sidecarCalls('rename_group')).toEqual([]);
    click(button('Rename group'));
    type('Group name', ' Doctors ');
    click(button('Save'));
    await advance(0);
    expect(bridge.sidecarCalls('rename_group')).toEqual([{ old_name: 'Referring', new_name: 'Doctors' }]);
    expect(screen.getByRole('heading', { name: 'Doctors' })).toBeInTheDocument();
    expect(button(/Doctors\s*1 member/)).toHaveAttribute('aria-pressed', 'true');
  });

  it('keeps showing a group whose last member left, with batch send off', async () => {
    const onSendToGroup = vi.fn();
    const { bridge } = await openBook([ANA, CLINIC], { onSendToGroup });
    tab('Groups');
    click(button(/Referring/));
    const send = button('Send to Group');
    expect(send).toHaveAttribute('title', 'Send to 1 recipient');
    click(send);
    expect(onSendToGroup).toHaveBeenCalledWith('Referring', [
      { id: '1', name: 'Dr. Ana Ruiz', fax: '15553010201', custom_cover_sheet: undefined, custom_cover_sheet_attn: undefined, custom_cover_sheet_note: undefined },
    ]);
    click(button('Remove from group'));
    await advance(0);
    expect(bridge.sidecarCalls('update_contact')).toEqual([{ id: '1', groups: [] }]);
    expect(screen.getByText('No groups yet')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Referring' })).toBeInTheDocument();
    expect(screen.getByText('This group has no members.')).toBeInTheDocument();
    expect(button('Send to Group')).toBeDisabled();
    expect(button('Send to Group')).toHaveAttribute('title', 'Add at least one contact to this group to enable batch send');
  });

  it('deletes a group after confirmation and keeps its contacts', async () => {
    const { bridge } = await openBook([ANA]);
    tab('Groups');
    click(button(/Referring/));
    click(button('Delete group'));
    expect(screen.getByText('Delete this group? Contacts are kept.')).toBeInTheDocument();
    click(button('Delete group'));
    await advance(0);
    expect(bridge.sidecarCalls('delete_group')).toEqual([{ name: 'Referring' }]);
    expect(screen.getByText('No group selected')).toBeInTheDocument();
    tab('Contacts');
    expect(names()).toEqual(['Dr. Ana Ruiz']);
  });

  it.each([
    ['rename_group', 'Rename failed', () => {
      click(button('Rename group'));
      type('Group name', 'Doctors');
      click(button('Save'));
    }],
    ['delete_group', 'Delete failed', () => {
      click(button('Delete group'));
      click(button('Delete group'));
    }],
    ['update_contact', 'Remove from group failed', () => click(button('Remove from group'))],
    ['update_contact', 'Add to group failed', () => {
      click(button('Add existing contact'));
      click(button(/Riverside Clinic/));
    }],
  ])('reports a refused %s as "%s"', async (method, text, act) => {
    await openBook([ANA, CLINIC], {}, { sidecar: { [method]: reject('database is locked') } });
    tab('Groups');
    click(button(/Referring/));
    act();
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent(text);
  });

  it('adds a new contact straight into the group, trimmed', async () => {
    let fail = true;
    const { bridge } = await openBook([ANA], {}, {
      sidecar: {
        add_contact: () => (fail ? reject('database is locked') : { ok: true }),
      },
    });
    tab('Groups');
    click(button(/Referring/));
    click(button('Add new contact'));
    const modal = screen.getByRole('dialog', { name: /New Contact/ });
    expect(modal).toHaveTextContent('(will join Referring)');
    const add = within(modal).getByRole('button', { name: 'Add Contact' });
    expect(add).toBeDisabled();
    type('Name *', ' Dr. Kim ');
    type('Fax Number *', ' 555x3010999 ');
    type('Company', ' Kim Clinic ');
    click(add);
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('Add contact failed');
    expect(screen.getByRole('dialog', { name: /New Contact/ })).toBeInTheDocument();
    fail = false;
    click(add);
    await advance(0);
    expect(bridge.sidecarCalls('add_contact')[1]).toEqual({
      name: 'Dr. Kim',
      fax: '5553010999',
      company: 'Kim Clinic',
      groups: ['Referring'],
    });
    expect(screen.queryByRole('dialog', { name: /New Contact/ })).not.toBeInTheDocument();
  });
});

describe('AddressBookDialog files', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const PREVIEW = {
    ok: true,
    valid_count: 3,
    skipped_count: 1,
    skipped_rows: [{ row: 5, reason: 'Missing name and fax number' }],
    total_rows: 4,
    columns_found: ['Name', 'Fax Number'],
    valid_contacts: [{ name: 'A', phone: '5551234567' }, { name: 'B', fax: '5552345678' }, { name: 'C', fax: '5553456789' }],
  };

  it('previews a .CSV file and imports its valid rows unchanged', async () => {
    let confirm: FakeAnswer = reject('database is locked');
    const { bridge } = await openBook([], {}, {
      commands: { 'plugin:dialog|open': '/home/u/Contacts.CSV' },
      sidecar: { preview_csv_import: PREVIEW, confirm_csv_import: () => confirm },
    });
    click(button('Import contacts'));
    await advance(0);
    expect(bridge.calls.find((c) => c.name === 'plugin:dialog|open')?.args).toEqual({
      options: { title: 'Import Contacts', multiple: false, filters: [{ name: 'Contacts', extensions: ['json', 'csv'] }] },
    });
    expect(bridge.sidecarCalls('preview_csv_import')).toEqual([{ path: '/home/u/Contacts.CSV' }]);
    const preview = screen.getByRole('dialog', { name: 'Import CSV Preview' });
    expect(preview).toHaveTextContent('Total rows:4');
    expect(preview).toHaveTextContent('Ready to import:3');
    expect(preview).toHaveTextContent('Skipped (errors):1');
    expect(within(preview).getByText('Row 5: Missing name and fax number')).toBeInTheDocument();
    expect(within(preview).getByText('Columns detected: Name, Fax Number')).toBeInTheDocument();

    click(within(preview).getByRole('button', { name: 'Import 3 Contacts' }));
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('CSV import failed');
    expect(screen.getByRole('dialog', { name: 'Import CSV Preview' })).toBeInTheDocument();

    confirm = { ok: true, count: 1 };
    click(button('Import 3 Contacts'));
    await advance(0);
    expect(bridge.sidecarCalls('confirm_csv_import')[1]).toEqual({ contacts: PREVIEW.valid_contacts });
    expect(screen.getByRole('status')).toHaveTextContent('Imported 1 contact from CSV');
    expect(screen.queryByRole('dialog', { name: 'Import CSV Preview' })).not.toBeInTheDocument();
  });

  it.each([
    [{ ok: true, count: 2, skipped: 1, already_present: 1 }, 'Imported 2 contacts from CSV (1 already in the address book)'],
    [{ ok: true, count: 0, skipped: 3, already_present: 3 }, 'Imported 0 contacts from CSV (3 already in the address book)'],
    [{ ok: true, count: 3, skipped: 0, already_present: 0 }, 'Imported 3 contacts from CSV'],
    [{ ok: true, count: 3 }, 'Imported 3 contacts from CSV'], // an older sidecar
  ])('says how many of the previewed contacts were already in the book: %j', async (confirm, text) => {
    await openBook([], {}, {
      commands: { 'plugin:dialog|open': '/home/u/c.csv' },
      sidecar: { preview_csv_import: PREVIEW, confirm_csv_import: confirm },
    });
    click(button('Import contacts'));
    await advance(0);
    click(button('Import 3 Contacts'));
    await advance(0);
    expect(screen.getByRole('status').textContent).toBe(text);
  });

  it.each([
    ['a CSV file without valid rows', '/home/u/c.csv', 'No valid contacts found in CSV file', 'alert'],
    ['a contacts file', '/home/u/contacts.json', 'Contacts imported successfully', 'status'],
  ])('imports %s', async (_, path, text, role) => {
    const { bridge } = await openBook([], {}, {
      commands: { 'plugin:dialog|open': path },
      sidecar: { preview_csv_import: { ...PREVIEW, valid_count: 0 }, import_contacts: { ok: true, count: 2 } },
    });
    click(button('Import contacts'));
    await advance(0);
    expect(screen.getByRole(role)).toHaveTextContent(text);
    expect(screen.queryByRole('dialog', { name: 'Import CSV Preview' })).not.toBeInTheDocument();
    expect(bridge.sidecarCalls('import_contacts')).toEqual(path.endsWith('.json') ? [{ path }] : []);
  });

  it.each([
    ['Export contacts', 'export_contacts', { title: 'Export Contacts', defaultPath: 'contacts.json', filters: [{ name: 'JSON', extensions: ['json'] }] }, 'Contacts exported successfully', 'Export failed'],
    ['Template', 'generate_csv_template', { title: 'Save CSV Template', defaultPath: 'contacts_template.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }, 'Template saved successfully', 'Template download failed'],
  ])('%s: saves where the user chose, and says whether it worked', async (label, method, options, done, failed) => {
    let path: string | null = null;
    let answer: FakeAnswer = { ok: true };
    const { bridge } = await openBook([], {}, {
      commands: { 'plugin:dialog|save': () => path },
      sidecar: { [method]: () => answer },
    });
    const run = async () => {
      click(screen.getByRole('button', { name: label }));
      await advance(0);
    };
    await run();
    expect(bridge.calls.find((c) => c.name === 'plugin:dialog|save')?.args).toEqual({ options });
    expect(bridge.sidecarCalls(method)).toEqual([]);
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    path = '/home/u/out.file';
    await run();
    expect(bridge.sidecarCalls(method)).toEqual([{ path }]);
    expect(screen.getByRole('status')).toHaveTextContent(done);
    answer = reject('permission denied');
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await run();
    expect(screen.getByRole('alert')).toHaveTextContent(failed);
  });

  it('only logs exports and templates in a plain browser', async () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    render(<AddressBookDialog open onClose={vi.fn()} />);
    await advance(0);
    click(button('Export contacts'));
    expect(screen.getByRole('status')).toHaveTextContent('Export logged to console (dev mode)');
    click(button(/Template/));
    expect(screen.getByRole('status')).toHaveTextContent('Template download logged (dev mode)');
    expect(log).toHaveBeenCalledWith('[dev] Download CSV template — would open save dialog');
  });
});
