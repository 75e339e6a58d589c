import { Inbox, Moon, Settings, Sun } from 'lucide-react';
import type { Theme } from '../native/types';
import { Logo } from './Logo';

export interface AppHeaderProps {
  theme: Theme;
  onToggleTheme: () => void;
  ready: boolean;
  error: string | null;
  demoMode: boolean;
  devMode: boolean;
  onCheckVersion: () => void;
  onOpenSettings: () => void;
  onOpenOutbox: () => void;
  version: string | null;
}

function BackendStatus({ ready, error, demoMode, devMode }: Pick<AppHeaderProps, 'ready' | 'error' | 'demoMode' | 'devMode'>) {
  if (demoMode || devMode) {
    return (
      <span className="rounded-full bg-warning/15 px-3 py-1 text-xs font-semibold text-warning">
        {demoMode ? 'Demo Mode' : 'Dev Mode (mock data)'}
      </span>
    );
  }
  if (error) return <span className="text-sm font-medium text-error">{'Sidecar error: ' + error}</span>;
  if (ready) return <span className="text-sm font-medium text-success">Backend connected</span>;
  return <span className="animate-pulse text-sm text-text-muted">Starting backend...</span>;
}

export function AppHeader(props: AppHeaderProps) {
  const { theme, onToggleTheme, onCheckVersion, onOpenSettings, onOpenOutbox, version } = props;
  const next = theme === 'light' ? 'dark' : 'light';
  const button =
    'inline-flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background hover:text-text-primary';
  return (
    <header className="flex h-14 shrink-0 items-center justify-between gap-4 border-b border-border bg-surface px-4">
      <div className="flex items-center gap-3">
        <Logo size={36} />
        <span className="text-lg font-semibold text-primary">Quorvel</span>
        {version && <span className="text-xs text-text-muted">{'v' + version}</span>}
      </div>
      <div className="flex min-w-0 flex-1 justify-center truncate" data-testid="backend-status">
        <BackendStatus {...props} />
      </div>
      <div className="flex items-center gap-2">
        <button type="button" className={button} onClick={onCheckVersion}>
          Check Version
        </button>
        <button
          type="button"
          className={button}
          onClick={onToggleTheme}
          title={`Switch to ${next} mode`}
          data-tour-id="header-theme-toggle"
        >
          {theme === 'light' ? <Moon className="h-4 w-4" aria-hidden /> : <Sun className="h-4 w-4" aria-hidden />}
          {theme === 'light' ? 'Dark Mode' : 'Light Mode'}
        </button>
        <button
          type="button"
          className={button}
          onClick={onOpenOutbox}
          aria-label="Outbox"
          title="Outbox"
          data-tour-id="header-outbox"
        >
          <Inbox className="h-4 w-4" aria-hidden />
        </button>
        <button
          type="button"
          className={button}
          onClick={onOpenSettings}
          aria-label="Settings"
          title="Settings"
          data-tour-id="header-settings"
        >
          <Settings className="h-4 w-4" aria-hidden />
        </button>
      </div>
    </header>
  );
}
