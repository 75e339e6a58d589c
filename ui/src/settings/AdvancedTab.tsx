import { useEffect, useRef, useState } from 'react';
import { useToast } from '../components/ToastProvider';
import { callBackend } from '../native/backend';
import type { SettingsView } from '../native/types';
import type { Edit } from './GeneralTab';
import { FieldBlock, FieldLabel, SwitchRow, buttonClass, inputClass } from './shared';

export const CRASH_TEXT = "Self-test: simulated crash. This is not a real error — click 'Try Again' to recover.";
const LEVELS = ['Debug', 'Info', 'Warning', 'Error'] as const;

function StartAtLoginToggle() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [updating, setUpdating] = useState(false);

  useEffect(() => {
    let gone = false;
    callBackend('get_startup_enabled').then(
      (r) => !gone && setEnabled(r?.enabled === true),
      () => !gone && setEnabled(false),
    );
    return () => {
      gone = true;
    };
  }, []);

  if (enabled === null) return null;
  const flip = async () => {
    const want = !enabled;
    setUpdating(true);
    try {
      const r = await callBackend('set_startup_enabled', { enabled: want });
      setEnabled(typeof r?.enabled === 'boolean' ? r.enabled : want);
    } catch {
      // the switch keeps the state in force
    } finally {
      setUpdating(false);
    }
  };
  return (
    <SwitchRow
      label={updating ? 'Updating...' : 'Start at login'}
      description="Automatically launch Quorvel when you sign in"
      checked={enabled}
      disabled={updating}
      onChange={() => void flip()}
    />
  );
}

const SELF_TEST_STEPS: { at: number; run: (t: ReturnType<typeof useToast>) => void }[] = [
  { at: 0, run: (t) => t.success('Self-test: Fax delivered successfully to (555) 201-0199') },
  { at: 1200, run: (t) => t.info('Self-test: New fax received from (555) 201-0188 — 3 pages') },
  { at: 2400, run: (t) => t.warning('Self-test: Bearer token expires in 30 minutes') },
  { at: 3600, run: (t) => t.error('Self-test: Failed to connect to SkySwitch API — retrying in 60s') },
];
const SELF_TEST_MS = 5000;

function DiagnosticsPanel() {
  const toast = useToast();
  const [step, setStep] = useState(0);
  const [crash, setCrash] = useState(false);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  if (crash) throw new Error(CRASH_TEXT);

  const testNotifications = () => {
    SELF_TEST_STEPS.forEach((s, i) => {
      const run = () => {
        setStep(i + 1);
        s.run(toast);
      };
      if (s.at === 0) run();
      else timers.current.push(setTimeout(run, s.at));
    });
    timers.current.push(setTimeout(() => setStep(0), SELF_TEST_MS));
  };

  return (
    <div className="mt-6 opacity-80">
      <h4 className="mb-2 text-xs font-semibold uppercase tracking-wide text-text-muted">Diagnostics</h4>
      <div className="flex gap-2">
        <button type="button" className={buttonClass} disabled={step > 0} onClick={testNotifications}>
          {step > 0 ? `Testing (${step}/4)...` : 'Test Notifications'}
        </button>
        <button type="button" className={buttonClass} onClick={() => setCrash(true)}>
          Test Crash Recovery
        </button>
      </div>
      <p className="mt-1 text-xs text-text-muted">Staff only — fires sample notifications and tests error recovery.</p>
    </div>
  );
}

export function AdvancedTab({
  settings,
  edit,
  onOpenLogViewer,
  onStartTour,
  onShowSetup,
}: {
  settings: SettingsView;
  edit: Edit;
  onOpenLogViewer: () => void;
  onStartTour: () => void;
  onShowSetup?: () => void;
}) {
  return (
    <div>
      <FieldBlock>
        <FieldLabel htmlFor="logging-level">Logging Level</FieldLabel>
        <select
          id="logging-level"
          className={inputClass}
          value={settings.logging_level}
          onChange={(e) => edit('logging_level', e.target.value)}
        >
          {LEVELS.map((l) => (
            <option key={l} value={l}>
              {l}
            </option>
          ))}
        </select>
      </FieldBlock>
      <StartAtLoginToggle />
      <hr className="my-5 border-border" />
      <div className="flex gap-2">
        <button type="button" className={buttonClass} onClick={() => void callBackend('open_log_folder').catch(() => undefined)}>
          Open Log Folder
        </button>
        <button type="button" className={buttonClass} onClick={onOpenLogViewer}>
          View Logs
        </button>
      </div>
      <h4 className="mt-6 mb-1 text-sm font-semibold text-text-primary">Help</h4>
      <p className="mb-2 text-sm text-text-secondary">New to Quorvel? Take a guided tour of all the features.</p>
      <div className="flex gap-2">
        <button type="button" className={buttonClass} onClick={onStartTour}>
          How to Use Quorvel
        </button>
        {onShowSetup && (
          <button type="button" className={buttonClass} onClick={onShowSetup}>
            Show System Setup
          </button>
        )}
      </div>
      <DiagnosticsPanel />
    </div>
  );
}
