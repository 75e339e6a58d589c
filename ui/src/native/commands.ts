// The one table of everything the page may ask of the core, the shell and the sidecar.
// A name that is not listed here does not compile.
import type {
  AppStateView,
  AssignmentsResult,
  BatchPrepareResult,
  ContactRecord,
  CoverConfig,
  CrxCleanupPrompt,
  CrxClearResult,
  DetectLibertyServerResult,
  DetectWinRxResult,
  CsvPreviewResult,
  DocumentActionResult,
  DownloadFaxParams,
  DownloadFaxResult,
  EnrichFaxContactsResult,
  FaxHistoryResult,
  FaxPdfResult,
  FaxTag,
  FirewallRuleResult,
  InitializeSessionResult,
  LibertyStatus,
  ListPrintersResult,
  OutboxActionResult,
  OutboxJob,
  PickedFiles,
  PickedFolder,
  ReadFileResult,
  ReadLogTailResult,
  RequestAssignmentsResult,
  RetrieveTokenResult,
  SaveSettingsPayload,
  ScanParams,
  ScannerCapabilitiesResult,
  ScannerListResult,
  SendFaxResult,
  SettingsView,
  UpdateCheckResult,
  UpdateDownloadEvent,
} from './types';

type NoArgs = Record<string, never>;

/** A file-type choice of a file dialog: its caption and the extensions it shows, without dots. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  /** A file name, or a folder, or both. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The core's own commands. */
export interface NativeCommands {
  get_settings: { args: NoArgs; result: SettingsView };
  save_settings: { args: { settings: SaveSettingsPayload }; result: null };
  get_config: {
    args: { source: string; section: string; key: string; fallback?: unknown };
    result: unknown;
  };
  set_config: {
    args: { source: string; section: string; key: string; value: unknown };
    result: null;
  };
  initialize_session: { args: { domain: string; token: string }; result: InitializeSessionResult };
  retrieve_token: { args: NoArgs; result: RetrieveTokenResult };
  get_app_state: { args: NoArgs; result: AppStateView };
  select_folder: { args: NoArgs; result: PickedFolder };
  select_save_folder: { args: NoArgs; result: PickedFolder };
  get_fax_history: { args: { direction?: string; page?: number }; result: FaxHistoryResult };
  get_fax_pdf: { args: { fax_id: string; pdf_url?: string }; result: FaxPdfResult };
  get_fax_thumbnail: {
    args: { fax_id?: string; thumbnail_url?: string };
    result: { thumbnail?: string | null };
  };
  tag_fax: {
    args: { fax_id?: string; source?: string; device_id?: string; tags?: FaxTag[] };
    result: { ok: boolean; upserted?: number; error?: string | null };
  };
  list_assignments: { args: NoArgs; result: AssignmentsResult };
  request_assignments: { args: { numbers: string[] }; result: RequestAssignmentsResult };
  unregister_assignments: { args: { numbers: string[] }; result: AssignmentsResult };
  send_fax: {
    args: {
      recipient: string;
      files: string[];
      caller_id?: string;
      include_cover?: boolean;
      cover_attn?: string;
      cover_memo?: string;
    };
    result: SendFaxResult;
  };
  sidecar_is_ready: { args: NoArgs; result: boolean };
  set_close_to_tray: { args: { enabled: boolean }; result: null };
  get_close_to_tray: { args: NoArgs; result: boolean };
  select_fax_files: { args: NoArgs; result: PickedFiles };
  reload_config_files: { args: NoArgs; result: null };
  sidecar_rpc: { args: { method: string; params?: unknown }; result: unknown };
}

/** The shell's framework commands (window, notification, process, dialog). */
export interface FrameworkCommands {
  'plugin:window|hide': { args: NoArgs; result: null };
  'plugin:window|show': { args: NoArgs; result: null };
  'plugin:window|set_focus': { args: NoArgs; result: null };
  'plugin:window|unminimize': { args: NoArgs; result: null };
  'plugin:window|close': { args: NoArgs; result: null };
  'plugin:window|on_close_requested': { args: NoArgs; result: null };
  'plugin:window|close_request_answered': { args: NoArgs; result: null };
  'plugin:notification|is_permission_granted': { args: NoArgs; result: boolean };
  'plugin:notification|request_permission': {
    args: NoArgs;
    result: 'granted' | 'denied' | 'default';
  };
  'plugin:notification|notify': { args: { options: { title: string; body: string } }; result: null };
  'plugin:process|exit': { args: { code: number }; result: null };
  'plugin:process|restart': { args: NoArgs; result: null };
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null };
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; result: string | null };
  /** The feed's newer release, or null when the running version is the newest. */
  'plugin:updater|check': { args: NoArgs; result: UpdateCheckResult | null };
  /** Installs what the last check offered; progress arrives as updater-download-progress. */
  'plugin:updater|download_and_install': { args: NoArgs; result: null };
}

export type BridgeCommands = NativeCommands & FrameworkCommands;
export type BridgeCommand = keyof BridgeCommands;
export type ArgsOf<K extends BridgeCommand> = BridgeCommands[K]['args'];
export type ResultOf<K extends BridgeCommand> = BridgeCommands[K]['result'];

/** Sidecar methods the page calls; they travel as sidecar_rpc {method, params}. */
export interface SidecarMethods {
  reload_config: { args: NoArgs; result: unknown };
  get_version: { args: NoArgs; result: { version?: string } };
  get_receiver_status: { args: NoArgs; result: { running?: boolean; reason?: string } };
  start_receiver: { args: NoArgs; result: { ok?: boolean; running?: boolean; reason?: string } | null };
  reset_poll_timer: { args: NoArgs; result: unknown };
  poll_now: { args: NoArgs; result: unknown };
  list_printers: { args: NoArgs; result: ListPrintersResult };
  get_startup_enabled: { args: NoArgs; result: { enabled?: boolean } };
  set_startup_enabled: { args: { enabled: boolean }; result: { enabled?: boolean } };
  open_log_folder: { args: NoArgs; result: unknown };
  read_log_tail: { args: { lines: number } | { after_line: number }; result: ReadLogTailResult };
  get_contacts: { args: NoArgs; result: { contacts?: ContactRecord[] } };
  read_file: { args: { path: string }; result: ReadFileResult };
  batch_prepare_attachments: { args: { files: string[] }; result: BatchPrepareResult };
  batch_cleanup_temp: { args: { temp_paths: string[] }; result: unknown };
  get_cover_config: { args: NoArgs; result: Partial<CoverConfig> | null };
  /** Only the members given change; the setup wizard sends the sender block alone. */
  save_cover_config: { args: Pick<CoverConfig, 'sender_info'> & Partial<CoverConfig>; result: unknown };
  enrich_fax_contacts: { args: { phones: string[] }; result: EnrichFaxContactsResult };
  open_file: { args: { path: string }; result: { opened?: boolean } };
  print_file: { args: { path: string; show_dialog?: boolean }; result: DocumentActionResult };
  download_fax: { args: DownloadFaxParams; result: DownloadFaxResult };
  list_scanners: { args: NoArgs; result: ScannerListResult };
  get_scanner_capabilities: { args: { scanner_name: string }; result: ScannerCapabilitiesResult };
  save_scanner_preference: {
    args: { scanner_name: string; dpi: number; mode: number; select_val: number };
    result: { ok?: boolean };
  };
  /** Only starts the scan: its outcome arrives as scan_progress, then scan_complete or scan_error. */
  scan: { args: ScanParams; result: { ok?: boolean; scanning?: boolean } };
  detect_winrx_path: { args: NoArgs; result: DetectWinRxResult };
  detect_liberty_server: { args: NoArgs; result: DetectLibertyServerResult };
  ensure_firewall_rule: { args: { port: number }; result: FirewallRuleResult };
  elevate_firewall_rule: { args: { port: number }; result: FirewallRuleResult };
  liberty_get_status: { args: NoArgs; result: LibertyStatus };
  liberty_start_listener: { args: NoArgs; result: unknown };
  liberty_stop_listener: { args: NoArgs; result: unknown };
  liberty_fetch_vendor_auth: { args: NoArgs; result: unknown };
  crx_clear_stale_records: { args: NoArgs; result: CrxClearResult };
  /** The clean-up question while old records wait for it (a count of 0 otherwise). */
  crx_get_cleanup_prompt: { args: NoArgs; result: CrxCleanupPrompt };
  /** The user skipped the clean-up: the old records are sent. */
  crx_release_stale_records: { args: NoArgs; result: { ok?: boolean; released?: number } };
  open_containing_folder: { args: { path: string }; result: { opened?: boolean } };
  // The address book: every failure rejects.
  add_contact: { args: Partial<ContactRecord>; result: { contact_id?: string } };
  /** Members left out stay as they are. */
  update_contact: { args: Pick<ContactRecord, 'id'> & Partial<ContactRecord>; result: unknown };
  delete_contact: { args: { id: string }; result: unknown };
  cleanup_empty_contacts: { args: NoArgs; result: { removed?: number } };
  rename_group: { args: { old_name: string; new_name: string }; result: unknown };
  delete_group: { args: { name: string }; result: unknown };
  export_contacts: { args: { path: string }; result: unknown };
  import_contacts: { args: { path: string }; result: { count?: number } };
  preview_csv_import: { args: { path: string }; result: CsvPreviewResult };
  /** `already_present`: contacts skipped because the book already held them. */
  confirm_csv_import: {
    args: { contacts: Record<string, unknown>[] };
    result: { count?: number; skipped?: number; already_present?: number };
  };
  generate_csv_template: { args: { path: string }; result: unknown };
  // The outbox.
  get_outbox_jobs: { args: NoArgs; result: { jobs?: OutboxJob[] } };
  retry_job: { args: { key: string }; result: OutboxActionResult };
  dismiss_job: { args: { key: string }; result: OutboxActionResult };
  correct_and_retry_job: { args: { key: string; new_number: string }; result: OutboxActionResult };
}

/** The native commands that callBackend sends to the core; every other name goes to the sidecar. */
export const NATIVE_COMMANDS = [
  'get_settings',
  'save_settings',
  'get_config',
  'set_config',
  'initialize_session',
  'retrieve_token',
  'get_app_state',
  'select_folder',
  'select_save_folder',
  'get_fax_history',
  'get_fax_pdf',
  'get_fax_thumbnail',
  'tag_fax',
  'list_assignments',
  'request_assignments',
  'unregister_assignments',
  'send_fax',
] as const satisfies readonly (keyof NativeCommands)[];

export type BackendNativeCommand = (typeof NATIVE_COMMANDS)[number];

/** After these the sidecar must re-read the configuration files the core just changed. */
export const RELOAD_AFTER_COMMANDS: readonly BackendNativeCommand[] = [
  'save_settings',
  'set_config',
  'initialize_session',
  'retrieve_token',
];

type BackendTable = Pick<NativeCommands, BackendNativeCommand> & SidecarMethods;
export type BackendMethod = keyof BackendTable;
export type BackendArgs<K extends BackendMethod> = BackendTable[K]['args'];
export type BackendResult<K extends BackendMethod> = BackendTable[K]['result'];

/** Names of the events the page listens to, with their payloads. */
export interface BridgeEvents {
  sidecar_ready: unknown;
  sidecar_exited: { reason?: string; error?: string } | string | null;
  auth_state_changed: import('./types').AuthStateChange;
  token_refreshed: { bearer_token_expires?: string };
  config_reloaded: unknown;
  assignments_changed: unknown;
  network_error: unknown;
  auth_failed: { url?: string; reason?: string };
  send_progress: { session: number; total: number };
  receiver_poll_started: unknown;
  receiver_pass_complete: unknown;
  receiver_error: unknown;
  notification: { title?: string; message?: string };
  crx_invalid_number: { original_number?: string };
  crx_cleanup_prompt: CrxCleanupPrompt;
  fax_received: unknown;
  scan_progress: { status?: string; page?: number } | null;
  scan_complete: { files?: string[]; page_count?: number } | null;
  scan_error: { error?: string } | null;
  /** `key`: the outbox job the report is about. */
  send_complete: { recipient?: string; ok?: boolean; key?: string } | null;
  send_error: { error?: string; key?: string; recipient?: string } | null;
  'window-close-requested': null;
  'drag-drop': { paths: string[] };
  'updater-download-progress': UpdateDownloadEvent;
}
export type BridgeEvent = keyof BridgeEvents;
