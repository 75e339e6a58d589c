import { useEffect, useState } from 'react';
import { callBackend, errorText } from '../native/backend';
import type { SettingsView } from '../native/types';
import type { Edit } from './GeneralTab';
import { NumberAssignmentsSection, type PendingAssignments } from './NumberAssignmentsSection';
import { PrinterPicker } from './PrinterPicker';
import { pollingFromInput, retentionFromInput, rxIntakeRuleActive } from './rules';
import { FieldBlock, FieldLabel, SwitchRow, buttonClass, inputClass } from './shared';

const FORMATS = ['PDF', 'TIFF', 'JPG'] as const;
const NAME_FORMATS = [
  ['cid', 'Caller ID'],
  ['date', 'Date/Time'],
  ['cid_date', 'Caller ID + Date'],
] as const;

export function FaxOptionsTab({
  settings,
  edit,
  onPendingAssignments,
}: {
  settings: SettingsView;
  edit: Edit;
  onPendingAssignments?: (apply: PendingAssignments | null) => void;
}) {
  const rxIntake = rxIntakeRuleActive(settings);

  useEffect(() => {
    if (!rxIntake) return;
    if (settings.download_method !== 'JPG') edit('download_method', 'JPG');
    if (settings.file_name_format !== 'cid_date') edit('file_name_format', 'cid_date');
    // only when the rule turns active (or the tab is shown with it active)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rxIntake]);

  // Why the last Browse... chose no folder (a name that is not UTF-8, a folder that could not
  // be stored); a cancelled dialog is no failure.
  const [browseError, setBrowseError] = useState<string | null>(null);
  const browse = async () => {
    setBrowseError(null);
    try {
      const r = await callBackend('select_save_folder');
      if (r?.path) edit('save_path', r.path);
    } catch (e) {
      console.error('select_save_folder failed:', e);
      setBrowseError(errorText(e) || 'The folder could not be chosen.');
    }
  };

  return (
    <div>
      <FieldBlock>
        <FieldLabel htmlFor="polling">Polling Frequency (minutes)</FieldLabel>
        <input
          id="polling"
          type="number"
          min={1}
          max={60}
          className={inputClass}
          value={settings.polling_frequency}
          onChange={(e) => edit('polling_frequency', pollingFromInput(e.target.value))}
        />
      </FieldBlock>
      <FieldBlock>
        <FieldLabel htmlFor="retention">Server retention (days)</FieldLabel>
        <input
          id="retention"
          type="number"
          min={1}
          max={365}
          className={inputClass}
          value={settings.archive_duration}
          onChange={(e) => edit('archive_duration', retentionFromInput(e.target.value))}
        />
        <p className="mt-1 text-xs text-text-secondary">
          How long faxes should stay on the fax service. The value is only stored with your settings:
          Quorvel itself never deletes faxes from the service. Max 365.
        </p>
      </FieldBlock>
      <FieldBlock>
        <FieldLabel>Download Format</FieldLabel>
        <div className="flex gap-2">
          {FORMATS.map((f) => {
            const locked = rxIntake && f !== 'JPG';
            return (
              <button
                key={f}
                type="button"
                aria-pressed={settings.download_method === f}
                disabled={locked}
                onClick={() => {
                  if (!rxIntake) edit('download_method', f);
                }}
                className={`rounded-lg border px-4 py-1.5 text-sm disabled:opacity-40 ${
                  settings.download_method === f
                    ? 'border-accent bg-accent/10 font-semibold text-accent'
                    : 'border-border text-text-secondary hover:bg-background'
                }`}
              >
                {f}
              </button>
            );
          })}
        </div>
        {rxIntake && (
          <p className="mt-1 text-xs text-warning">
            JPG is required when saving to an RxIntake folder with Computer-Rx enabled.
          </p>
        )}
      </FieldBlock>
      <FieldBlock>
        <FieldLabel htmlFor="name-format">File Name Format</FieldLabel>
        <select
          id="name-format"
          className={inputClass}
          value={settings.file_name_format}
          onChange={(e) => edit('file_name_format', e.target.value)}
        >
          {NAME_FORMATS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
        {rxIntake && settings.file_name_format !== 'cid_date' && (
          <p className="mt-1 text-xs text-warning">Caller ID + Date is recommended for RxIntake workflows.</p>
        )}
      </FieldBlock>
      <FieldBlock>
        <FieldLabel htmlFor="save-path">Save Location</FieldLabel>
        <div className="flex gap-2">
          <input id="save-path" type="text" readOnly className={inputClass} value={settings.save_path} />
          <button type="button" className={buttonClass} onClick={() => void browse()}>
            Browse...
          </button>
        </div>
        {browseError && (
          <p role="alert" className="mt-1 text-xs break-words text-error">
            {browseError}
          </p>
        )}
      </FieldBlock>
      <SwitchRow
        label="Auto-print received faxes"
        description="Automatically print faxes when they are downloaded"
        checked={settings.print_faxes}
        onChange={(v) => edit('print_faxes', v)}
      />
      {settings.print_faxes && (
        <PrinterPicker value={settings.printer_name} onChange={(v) => edit('printer_name', v)} />
      )}
      <hr className="my-5 border-border" />
      <h3 className="text-sm font-semibold text-text-primary">Fax Retrieval</h3>
      <p className="mb-3 text-xs text-text-secondary">
        Claim fax numbers so this device automatically downloads incoming faxes
      </p>
      <NumberAssignmentsSection
        isConnected={settings.validation_status === true}
        onPendingChange={onPendingAssignments}
      />
    </div>
  );
}
