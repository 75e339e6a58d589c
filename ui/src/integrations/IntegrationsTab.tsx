import { useState } from 'react';
import { callBackend, errorText } from '../native/backend';
import type { SettingsView } from '../native/types';
import type { Edit } from '../settings/GeneralTab';
import { FieldBlock, FieldLabel, StatusPill, SwitchRow, buttonClass, inputClass } from '../settings/shared';
import { FirewallControl } from './FirewallControl';
import { IntegrationDisclaimerDialog } from './IntegrationDisclaimerDialog';
import { LibertyListenerPanel } from './LibertyListenerPanel';
import {
  acknowledgeIntegration,
  digitsOnly,
  integrationAcknowledged,
  mergeAllowedIps,
  pickWinRxPath,
  portFromInput,
} from './rules';

export interface IntegrationsTabProps {
  settings: SettingsView;
  update: Edit;
  libertyApiKey: string;
  onApiKeyChange: (key: string) => void;
}

const SOFTWARE = [
  ['', 'Select software...'],
  ['Computer-Rx', 'Computer-Rx'],
  ['LibertyRx', 'Liberty Rx'],
] as const;

const monoInput = `${inputClass} font-mono`;

function ComputerRxBlock({ settings, update }: Pick<IntegrationsTabProps, 'settings' | 'update'>) {
  // A cancelled folder dialog answers no path; a refusal (a name that is not UTF-8) says why.
  const [browseError, setBrowseError] = useState<string | null>(null);
  const browse = async () => {
    setBrowseError(null);
    try {
      const r = await callBackend('select_folder');
      if (r?.path) update('winrx_path', r.path);
    } catch (e) {
      setBrowseError(errorText(e) || 'The folder could not be chosen.');
    }
  };
  const detect = async () => {
    try {
      const r = await callBackend('detect_winrx_path');
      const path = r?.found && Array.isArray(r.candidates) ? pickWinRxPath(r.candidates) : null;
      if (path) update('winrx_path', path);
    } catch {
      // nothing found is shown as nothing changed
    }
  };
  return (
    <section className="mb-4 rounded-lg border border-border p-4">
      <h4 className="mb-3 text-sm font-semibold text-text-primary">Computer-Rx Configuration</h4>
      <FieldLabel htmlFor="winrx-path">WinRx Path</FieldLabel>
      <div className="flex gap-2">
        <input
          id="winrx-path"
          className={monoInput}
          placeholder="/mnt/winrx"
          value={settings.winrx_path}
          onChange={(e) => update('winrx_path', e.target.value)}
        />
        <button type="button" className={buttonClass} onClick={() => void browse()}>
          Browse...
        </button>
        <button type="button" className={buttonClass} onClick={() => void detect()}>
          Auto-detect
        </button>
      </div>
      {browseError && (
        <p role="alert" className="mt-1 text-xs break-words text-error">
          {browseError}
        </p>
      )}
      <p className="mt-1 text-xs text-text-muted">Path to the WinRx directory containing FaxControl.btr</p>
    </section>
  );
}

function LibertyRxBlock({ settings, update, libertyApiKey, onApiKeyChange }: IntegrationsTabProps) {
  const stored = settings.liberty_api_key_configured;
  return (
    <section className="mb-4 rounded-lg border border-border p-4">
      <div className="mb-3 flex items-center justify-between">
        <h4 className="text-sm font-semibold text-text-primary">Liberty Rx Credentials</h4>
        <StatusPill good={stored && settings.liberty_npi !== ''} goodText="Configured" badText="Incomplete" />
      </div>
      <FieldBlock>
        <FieldLabel htmlFor="liberty-npi">Pharmacy NPI (10 digits)</FieldLabel>
        <input
          id="liberty-npi"
          className={monoInput}
          maxLength={10}
          placeholder="1234567890"
          value={settings.liberty_npi}
          onChange={(e) => update('liberty_npi', digitsOnly(e.target.value, 10))}
        />
      </FieldBlock>
      <FieldLabel htmlFor="liberty-api-key">
        API Key (7 digits)
        {stored && libertyApiKey === '' && <span className="ml-1 normal-case text-success">— saved ✓</span>}
      </FieldLabel>
      <input
        id="liberty-api-key"
        type="password"
        autoComplete="off"
        className={monoInput}
        maxLength={7}
        placeholder={stored ? 'Leave blank to keep current' : 'Enter API key'}
        value={libertyApiKey}
        onChange={(e) => onApiKeyChange(digitsOnly(e.target.value, 7))}
      />
    </section>
  );
}

function ListenerSection({ settings, update }: Pick<IntegrationsTabProps, 'settings' | 'update'>) {
  const detect = async () => {
    try {
      const r = await callBackend('detect_liberty_server');
      if (!r?.found || !Array.isArray(r.servers) || r.servers.length === 0) return;
      update('libertyrx_allowed_ips', mergeAllowedIps(settings.libertyrx_allowed_ips, r.servers.map((s) => s.ip)));
    } catch {
      // nothing found is shown as nothing changed
    }
  };
  return (
    <div>
      <SwitchRow
        checked={settings.libertyrx_enabled}
        onChange={(v) => update('libertyrx_enabled', v)}
        label="Liberty Rx local listener"
        description="Listen for incoming fax requests from Liberty Rx on a local port"
      />
      {settings.libertyrx_enabled && (
        <>
          <FieldBlock>
            <FieldLabel htmlFor="liberty-port">Listener Port</FieldLabel>
            <div className="flex items-center gap-3">
              <input
                id="liberty-port"
                type="number"
                min={1024}
                max={65535}
                className={`${inputClass} w-32`}
                value={settings.libertyrx_port}
                onChange={(e) => update('libertyrx_port', portFromInput(e.target.value))}
              />
              <FirewallControl port={settings.libertyrx_port} />
            </div>
          </FieldBlock>
          <FieldBlock>
            <FieldLabel htmlFor="liberty-ips">Allowed IPs (comma-separated)</FieldLabel>
            <div className="flex gap-2">
              <input
                id="liberty-ips"
                className={monoInput}
                placeholder="192.168.1.100, 10.0.0.5"
                value={settings.libertyrx_allowed_ips}
                onChange={(e) => update('libertyrx_allowed_ips', e.target.value)}
              />
              <button type="button" className={buttonClass} onClick={() => void detect()}>
                Auto-detect
              </button>
            </div>
            <p className="mt-1 text-xs text-text-muted">
              Only accept fax requests from these IP addresses. Leave empty to allow all.
            </p>
          </FieldBlock>
          <LibertyListenerPanel />
        </>
      )}
    </div>
  );
}

/** The settings dialog's Integrations tab: Computer-Rx and LibertyRx. */
export function IntegrationsTab(props: IntegrationsTabProps) {
  const { settings, update } = props;
  const [disclaimerOpen, setDisclaimerOpen] = useState(false);

  const toggle = (on: boolean) => {
    if (on && !integrationAcknowledged()) setDisclaimerOpen(true);
    else update('integration_enabled', on);
  };

  return (
    <div>
      <h3 className="text-base font-semibold text-text-primary">Third-Party Integrations</h3>
      <p className="mb-4 text-sm text-text-secondary">Connect Quorvel with your pharmacy software</p>
      <SwitchRow
        checked={settings.integration_enabled}
        onChange={toggle}
        label="Enable pharmacy integration"
        description="Allow Quorvel to communicate with pharmacy management software"
      />
      {settings.integration_enabled && (
        <>
          <FieldBlock>
            <FieldLabel htmlFor="integration-software">Integration Software</FieldLabel>
            <select
              id="integration-software"
              className={inputClass}
              value={settings.integration_software}
              onChange={(e) => update('integration_software', e.target.value)}
            >
              {SOFTWARE.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </FieldBlock>
          {settings.integration_software === 'Computer-Rx' && <ComputerRxBlock settings={settings} update={update} />}
          {settings.integration_software === 'LibertyRx' && <LibertyRxBlock {...props} />}
        </>
      )}
      <hr className="my-4 border-border" />
      <ListenerSection settings={settings} update={update} />
      <IntegrationDisclaimerDialog
        open={disclaimerOpen}
        onCancel={() => setDisclaimerOpen(false)}
        onAccept={() => {
          acknowledgeIntegration();
          update('integration_enabled', true);
          setDisclaimerOpen(false);
        }}
      />
    </div>
  );
}
