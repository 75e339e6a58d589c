import { useCallback, useEffect, useRef, useState } from 'react';
import { AddressBookDialog } from '../addressbook/AddressBookDialog';
import { chosenContactOf } from '../addressbook/contacts';
import { CoverSheetDialog } from '../covers/CoverSheetDialog';
import { enterDemoMode } from '../native/backend';
import { fetchMissingBearerToken, useBackendReady } from '../hooks/useBackendReady';
import { useDesktopNotifications } from '../hooks/useDesktopNotifications';
import { useInvoke } from '../hooks/useInvoke';
import { useThemePreference } from '../hooks/useThemePreference';
import { FaxHistoryPanel } from '../history/FaxHistoryPanel';
import { CrxCleanupDialog } from '../integrations/CrxCleanupDialog';
import { OnboardingController } from '../onboarding/OnboardingController';
import { OutboxDialog } from '../outbox/OutboxDialog';
import { LogViewerDialog } from '../settings/LogViewerDialog';
import { SettingsDialog } from '../settings/SettingsDialog';
import type { BatchSend } from '../send/batch';
import { SendFaxPanel } from '../send/SendFaxPanel';
import { StatusBar } from '../status/StatusBar';
import { AppHeader } from './AppHeader';
import { CloseWarningDialog } from './CloseWarningDialog';
import { UpdateNotifier } from './UpdateNotifier';

export const UI_STATE_KEY = 'quorvel_ui_state';
export const SEND_PANEL_START_WIDTH = 400;
export const SEND_PANEL_MIN_WIDTH = 300;
export const SEND_PANEL_MAX_WIDTH = 600;
/** Pause between closing the settings dialog and starting the tour or the setup it asked for. */
export const ONBOARDING_TRIGGER_DELAY_MS = 300;

export function clampSendPanelWidth(width: number): number {
  return Math.min(SEND_PANEL_MAX_WIDTH, Math.max(SEND_PANEL_MIN_WIDTH, width));
}

/** Reads, then forgets, the panels that were open when the page last unloaded. */
function takeRestoredOutboxOpen(): boolean {
  try {
    const raw = localStorage.getItem(UI_STATE_KEY);
    if (raw === null) return false;
    localStorage.removeItem(UI_STATE_KEY);
    const parsed: unknown = JSON.parse(raw);
    return typeof parsed === 'object' && parsed !== null && (parsed as { outboxOpen?: unknown }).outboxOpen === true;
  } catch {
    return false;
  }
}

export interface ChosenContact {
  fax: string;
  custom_cover_sheet?: unknown;
  custom_cover_sheet_attn?: string;
  custom_cover_sheet_note?: string;
}

/** How the address book was opened: to pick a recipient, to show a contact, or to add one. */
interface AddressBookOpening {
  pick: boolean;
  focusContactId: string | null;
  prefill: { name: string; fax: string } | null;
}

export function AppLayout() {
  const { theme, toggleTheme, setTheme } = useThemePreference();
  const { ready, error, devMode } = useBackendReady();
  useDesktopNotifications(ready);
  const versionCheck = useInvoke();

  const [demoMode, setDemoMode] = useState(false);
  const [outboxOpen, setOutboxOpen] = useState(takeRestoredOutboxOpen);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [logViewerOpen, setLogViewerOpen] = useState(false);
  const [coverEditorOpen, setCoverEditorOpen] = useState(false);
  const [settingsVersion, setSettingsVersion] = useState(0);
  const [triggerTour, setTriggerTour] = useState(false);
  const [triggerSetup, setTriggerSetup] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [chosenContact, setChosenContact] = useState<ChosenContact | null>(null);
  const [batchSend, setBatchSend] = useState<BatchSend | null>(null);
  const [addressBook, setAddressBook] = useState<AddressBookOpening | null>(null);
  const [sendPanelWidth, setSendPanelWidth] = useState(SEND_PANEL_START_WIDTH);
  const [dragging, setDragging] = useState(false);
  const dragStart = useRef<{ x: number; width: number } | null>(null);

  const usable = ready || demoMode || devMode;

  const uiState = useRef({ outboxOpen, settingsOpen });
  uiState.current = { outboxOpen, settingsOpen };
  useEffect(() => {
    const save = () => {
      try {
        localStorage.setItem(UI_STATE_KEY, JSON.stringify({ ...uiState.current, timestamp: Date.now() }));
      } catch {
        // nothing to restore next time
      }
    };
    window.addEventListener('beforeunload', save);
    return () => window.removeEventListener('beforeunload', save);
  }, []);

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const start = dragStart.current;
      if (start) setSendPanelWidth(clampSendPanelWidth(start.width + e.clientX - start.x));
    };
    const up = () => setDragging(false);
    document.body.style.cursor = 'col-resize';
    document.body.classList.add('no-select');
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      document.body.style.cursor = '';
      document.body.classList.remove('no-select');
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
  }, [dragging]);

  const checkVersion = useCallback(() => {
    versionCheck.invoke('get_version').then(
      (r) => {
        if (r && typeof r.version === 'string' && r.version) setVersion(r.version);
      },
      () => undefined,
    );
  }, [versionCheck]);

  const startDemo = useCallback(() => {
    enterDemoMode();
    setDemoMode(true);
    // A page that was already ready shows what the real backend gave it; from now on the mock
    // answers, so the panels load again.
    setSettingsVersion((v) => v + 1);
  }, []);

  const triggerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (triggerTimer.current) clearTimeout(triggerTimer.current);
    },
    [],
  );
  /** Closes settings without counting it as a settings change, then raises the trigger. */
  const leaveSettingsFor = (raise: (v: boolean) => void) => {
    setSettingsOpen(false);
    if (triggerTimer.current) clearTimeout(triggerTimer.current);
    triggerTimer.current = setTimeout(() => raise(true), ONBOARDING_TRIGGER_DELAY_MS);
  };
  const contactConsumed = useCallback(() => setChosenContact(null), []);
  const openAddressBook = (opening: Partial<AddressBookOpening>) =>
    setAddressBook({ pick: false, focusContactId: null, prefill: null, ...opening });
  const exitBatchMode = useCallback(() => setBatchSend(null), []);
  const lowerTour = useCallback(() => setTriggerTour(false), []);
  const lowerSetup = useCallback(() => setTriggerSetup(false), []);
  // A finished setup may have connected the account: once it holds a bearer token, the panels
  // load what it now has.
  const afterSetup = useCallback(() => {
    void fetchMissingBearerToken().finally(() => setSettingsVersion((v) => v + 1));
  }, []);
  const kioskLoop = new URLSearchParams(window.location.search).has('kiosk');

  return (
    <div className="flex h-full flex-col bg-background text-text-primary">
      <AppHeader
        theme={theme}
        onToggleTheme={toggleTheme}
        ready={ready || demoMode}
        error={error}
        demoMode={demoMode}
        devMode={devMode}
        onCheckVersion={checkVersion}
        onOpenSettings={() => setSettingsOpen(true)}
        onOpenOutbox={() => setOutboxOpen(true)}
        version={version}
      />
      <main className="flex min-h-0 flex-1">
        <section
          aria-label="Send fax"
          className="flex min-h-0 shrink-0 flex-col border-r border-border bg-surface"
          style={{ width: sendPanelWidth }}
        >
          <SendFaxPanel
            onOpenAddressBook={() => openAddressBook({ pick: true })}
            selectedContact={chosenContact}
            onContactConsumed={contactConsumed}
            onOpenCoverEditor={() => setCoverEditorOpen(true)}
            settingsVersion={settingsVersion}
            sidecarReady={usable}
            batchSend={batchSend}
            onExitBatchMode={exitBatchMode}
          />
        </section>
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize send panel"
          className={`w-1 shrink-0 cursor-col-resize hover:bg-accent/40 ${dragging ? 'bg-accent/40' : 'bg-border'}`}
          onMouseDown={(e) => {
            e.preventDefault();
            dragStart.current = { x: e.clientX, width: sendPanelWidth };
            setDragging(true);
          }}
        />
        <section aria-label="Fax history" className="flex min-h-0 min-w-0 flex-1 flex-col">
          <FaxHistoryPanel
            sidecarReady={usable}
            settingsVersion={settingsVersion}
            onViewContact={(id) => openAddressBook({ focusContactId: id })}
            onAddContact={(fax, name) => openAddressBook({ prefill: { name: name ?? '', fax } })}
            onSendFax={(fax) => setChosenContact({ fax })}
          />
        </section>
      </main>
      <StatusBar ready={ready || demoMode} settingsVersion={settingsVersion} />
      <SettingsDialog
        open={settingsOpen}
        onClose={() => {
          setSettingsOpen(false);
          setSettingsVersion((v) => v + 1);
        }}
        currentTheme={theme}
        onThemeChange={setTheme}
        onStartTour={() => leaveSettingsFor(setTriggerTour)}
        onShowSetup={() => leaveSettingsFor(setTriggerSetup)}
        onOpenLogViewer={() => setLogViewerOpen(true)}
      />
      <LogViewerDialog open={logViewerOpen} onClose={() => setLogViewerOpen(false)} />
      <CoverSheetDialog
        open={coverEditorOpen}
        onClose={() => {
          setCoverEditorOpen(false);
          setSettingsVersion((v) => v + 1);
        }}
      />
      <AddressBookDialog
        open={addressBook !== null}
        onClose={() => setAddressBook(null)}
        onSelect={
          addressBook?.pick
            ? (contact) => {
                setChosenContact(chosenContactOf(contact));
                setAddressBook(null);
              }
            : undefined
        }
        focusContactId={addressBook?.focusContactId ?? null}
        prefillContact={addressBook?.prefill ?? null}
        onSendToGroup={(groupName, recipients) => {
          setBatchSend({ groupName, recipients });
          setAddressBook(null);
        }}
      />
      <OutboxDialog open={outboxOpen} onClose={() => setOutboxOpen(false)} />
      <UpdateNotifier />
      <CrxCleanupDialog sidecarReady={ready} />
      <CloseWarningDialog ready={ready} />
      <OnboardingController
        triggerTour={triggerTour}
        onTourTriggered={lowerTour}
        triggerSetup={triggerSetup}
        onSetupTriggered={lowerSetup}
        onSetupComplete={afterSetup}
        appReady={usable}
        onDemoMode={startDemo}
        kioskLoop={kioskLoop}
      />
    </div>
  );
}
