import { useCallback, useEffect, useRef, useState } from 'react';
import { Modal } from '../components/Modal';
import { callBackend, errorText, invokeNative } from '../native/backend';
import type { SettingsView, Theme } from '../native/types';
import { AccountTab } from './AccountTab';
import { AdvancedTab } from './AdvancedTab';
import { FaxOptionsTab } from './FaxOptionsTab';
import type { PendingAssignments } from './NumberAssignmentsSection';
import { GeneralTab, type Edit } from './GeneralTab';
import { IntegrationsTab } from '../integrations/IntegrationsTab';
import { buttonClass, primaryButtonClass } from './shared';

const TABS = [
  ['account', 'Account'],
  ['general', 'General'],
  ['fax', 'Fax Options'],
  ['integrations', 'Integrations'],
  ['advanced', 'Advanced'],
] as const;
type TabId = (typeof TABS)[number][0];

// The open tab survives closing and reopening the dialog.
let lastTab: TabId = 'account';

/** Test hook: the tab of a fresh page load. */
export function resetSettingsTabForTests(): void {
  lastTab = 'account';
}

export interface SettingsDialogProps {
  open: boolean;
  onClose: () => void;
  currentTheme: Theme;
  onThemeChange: (t: Theme) => void;
  onStartTour: () => void;
  onOpenLogViewer: () => void;
  onShowSetup?: () => void;
}

class InvalidSettings extends Error {}

function validSettings(r: unknown, check: string): SettingsView {
  if (!r || typeof r !== 'object' || !('polling_frequency' in r)) throw new InvalidSettings(check);
  return r as SettingsView;
}

export function SettingsDialog(props: SettingsDialogProps) {
  const { open, onClose, currentTheme, onThemeChange, onStartTour, onOpenLogViewer, onShowSetup } = props;
  const [tab, setTabState] = useState<TabId>(lastTab);
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [apiKey, setApiKey] = useState('');
  // Fax numbers ticked in the assignments section but not yet applied; Save applies them.
  const pendingAssignments = useRef<PendingAssignments | null>(null);
  const [assignmentsPending, setAssignmentsPending] = useState(false);
  const onPendingAssignments = useCallback((apply: PendingAssignments | null) => {
    pendingAssignments.current = apply;
    setAssignmentsPending(apply !== null);
  }, []);

  // The header's switch changes the theme without saving it; the record the dialog edits starts
  // from the theme in use, so saving another setting keeps the user's choice.
  const themeInUse = useRef(currentTheme);
  themeInUse.current = currentTheme;

  const setTab = (t: TabId) => {
    lastTab = t;
    setTabState(t);
  };

  const load = useCallback(async (retry: boolean) => {
    setLoading(true);
    setLoadError(null);
    try {
      const r = await callBackend('get_settings');
      const loaded = validSettings(r, retry ? 'Invalid settings response' : 'Invalid settings response from sidecar');
      setSettings({ ...loaded, theme: themeInUse.current });
      setChanged(false);
    } catch (e) {
      // The bridge rejects with bare text; that text is the message the user needs to see.
      const text = errorText(e);
      if (retry) setLoadError(text || 'Unknown error');
      else if (text === 'Sidecar not running') setLoadError('Cannot connect to the Quorvel service. Please restart the app.');
      else setLoadError(`Failed to load settings: ${text || 'unknown error'}`);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (!open) return;
    setApiKey('');
    setSaveError(null);
    void load(false);
  }, [open, load]);

  const edit: Edit = useCallback((key, value) => {
    setSettings((s) => (s ? { ...s, [key]: value } : s));
    setChanged(true);
  }, []);

  const save = async () => {
    if (!settings) return;
    const payload: SettingsView & { liberty_api_key?: string } = { ...settings };
    const key = apiKey.trim();
    if (key) payload.liberty_api_key = key;
    setSaving(true);
    setSaveError(null);
    // A claim or release that fails keeps the dialog open on its own message in the section.
    if (pendingAssignments.current && !(await pendingAssignments.current())) {
      setSaving(false);
      return;
    }
    try {
      await callBackend('save_settings', { settings: payload });
    } catch (e) {
      setSaveError(`Failed to save settings: ${errorText(e) || 'unknown error'}`);
      setSaving(false);
      return;
    }
    void invokeNative('set_close_to_tray', { enabled: settings.close_to_tray }).catch(() => undefined);
    if (settings.theme !== currentTheme && (settings.theme === 'light' || settings.theme === 'dark')) {
      onThemeChange(settings.theme);
    }
    setChanged(false);
    setSaving(false);
    onClose();
  };

  if (!open) return null;

  let body;
  if (loading) body = <p className="text-sm text-text-muted">Loading settings...</p>;
  else if (loadError || !settings) {
    body = (
      <div className="flex flex-col items-start gap-3">
        <p role="alert" className="text-sm text-error">
          {loadError ?? 'Settings could not be loaded.'}
        </p>
        <button type="button" className={buttonClass} onClick={() => void load(true)}>
          Retry
        </button>
      </div>
    );
  } else if (tab === 'account') body = <AccountTab settings={settings} />;
  else if (tab === 'general') body = <GeneralTab settings={settings} edit={edit} />;
  else if (tab === 'fax') {
    body = <FaxOptionsTab settings={settings} edit={edit} onPendingAssignments={onPendingAssignments} />;
  }
  else if (tab === 'integrations') {
    body = (
      <IntegrationsTab
        settings={settings}
        update={edit}
        libertyApiKey={apiKey}
        onApiKeyChange={(key) => {
          setApiKey(key);
          setChanged(true);
        }}
      />
    );
  }
  else {
    body = (
      <AdvancedTab
        settings={settings}
        edit={edit}
        onOpenLogViewer={onOpenLogViewer}
        onStartTour={onStartTour}
        onShowSetup={onShowSetup}
      />
    );
  }

  return (
    <Modal
      layer="z-50"
      testId="settings-backdrop"
      labelledBy="settings-title"
      className="flex max-h-[80vh] w-[680px] max-w-full flex-col"
      title="Settings"
      closeLabel="Close settings"
      onClose={onClose}
    >
      <div role="tablist" className="flex gap-1 border-b border-border px-5">
        {TABS.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            onClick={() => setTab(id)}
            className={`-mb-px border-b-2 px-3 py-2 text-sm ${
              tab === id ? 'border-accent font-semibold text-accent' : 'border-transparent text-text-secondary'
            }`}
          >
            {label}
          </button>
        ))}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">{body}</div>
      <div className="flex items-center justify-end gap-2 border-t border-border px-5 py-3">
        {saveError && (
          <p role="alert" className="mr-auto text-sm text-error">
            {saveError}
          </p>
        )}
        <button type="button" className={buttonClass} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={!(changed || assignmentsPending) || saving}
          onClick={() => void save()}
        >
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
    </Modal>
  );
}
