import type { SettingsView } from '../native/types';
import { FieldBlock, FieldLabel, SwitchRow } from './shared';

export type Edit = <K extends keyof SettingsView>(key: K, value: SettingsView[K]) => void;

export function GeneralTab({ settings, edit }: { settings: SettingsView; edit: Edit }) {
  return (
    <div>
      <FieldBlock>
        <FieldLabel>Theme</FieldLabel>
        <div className="flex gap-2">
          {(['light', 'dark'] as const).map((t) => (
            <button
              key={t}
              type="button"
              aria-pressed={settings.theme === t}
              onClick={() => edit('theme', t)}
              className={`rounded-lg border px-4 py-2 text-sm capitalize ${
                settings.theme === t
                  ? 'border-accent bg-accent/10 font-semibold text-accent'
                  : 'border-border text-text-secondary hover:bg-background'
              }`}
            >
              {t + ' Mode'}
            </button>
          ))}
        </div>
      </FieldBlock>
      <SwitchRow
        label="Desktop notifications"
        description="Show a notification when a new fax arrives"
        checked={settings.notifications_enabled}
        onChange={(v) => edit('notifications_enabled', v)}
      />
      <SwitchRow
        label="Minimize to system tray"
        description="Keep running in the background when the window is closed"
        checked={settings.close_to_tray}
        onChange={(v) => edit('close_to_tray', v)}
      />
    </div>
  );
}
