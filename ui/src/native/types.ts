// Records that cross the bridge, as the core and the sidecar write them.

export type Theme = 'light' | 'dark';

export interface SettingsView {
  fax_user: string;
  validation_status: boolean;
  authentication_token_set: boolean;
  polling_frequency: number;
  download_method: string;
  file_name_format: string;
  save_path: string;
  print_faxes: boolean;
  printer_name: string;
  notifications_enabled: boolean;
  close_to_tray: boolean;
  archive_duration: number;
  theme: string;
  logging_level: string;
  integration_enabled: boolean;
  integration_software: string;
  libertyrx_enabled: boolean;
  libertyrx_port: number;
  liberty_npi: string;
  liberty_api_key_configured: boolean;
  libertyrx_allowed_ips: string;
  winrx_path: string;
}

/** What save_settings accepts: any subset of the view, plus the API key when typed. */
export type SaveSettingsPayload = Partial<SettingsView> & { liberty_api_key?: string };

export interface AppStateView {
  ready: boolean;
  fax_user: string;
  vintrel_mode: string;
  validation_status: boolean;
  has_bearer_token: boolean;
  bearer_token_expires: string;
  selected_fax_numbers: string[];
  all_fax_numbers: string[];
  save_path: string;
}

export interface InitializeSessionResult {
  ok: boolean;
  error?: string | null;
  result?: unknown;
}

export interface RetrieveTokenResult {
  ok: boolean;
  error?: string | null;
}

export interface PickedFolder {
  path?: string | null;
}

export interface PickedFiles {
  paths: string[];
}

export interface AssignmentEntry {
  status?: string;
  owner?: string | null;
}

export interface AssignmentsResult {
  results?: Record<string, AssignmentEntry> | null;
  version?: number;
  device_id?: string;
  error?: string | null;
}

export interface RequestAssignmentsResult {
  response?: AssignmentsResult;
  allowed?: string[];
  error?: string | null;
}

export interface FaxTag {
  fax_id: string;
  source: string;
  device_id: string;
}

export interface FaxSummary {
  id: string;
  direction: string;
  number: string;
  ownNumber: string;
  date: string;
  pages: number;
  status: string;
  thumbnailUrl: string;
  pdfUrl: string;
  source?: string;
}

/** What get_fax_pdf answers: the document in standard base64, or an error text in its place. */
export interface FaxPdfResult {
  data?: string;
  error?: string;
}

export type FaxFileFormat = 'pdf' | 'jpg' | 'tiff';

export interface DownloadFaxParams {
  fax_id: string;
  pdf_url: string;
  format: FaxFileFormat;
  /** Empty: the sidecar keeps the file in its own temporary folder. */
  save_dir: string;
  /** Without extension; the format sets it. */
  filename: string;
}

export interface DownloadFaxResult {
  ok: boolean;
  /** The first file written (a multi-page JPG save writes one file per page). */
  path?: string;
  paths?: string[];
  error?: string | null;
}

export interface FaxHistoryResult {
  faxes: FaxSummary[];
  total: number;
  page: number;
  error?: string | null;
  /** Never sent by the core; only an explicit false means there is nothing older. */
  has_more?: boolean;
}

/** An address-book match for one number; source "none" when no contact has it. */
export interface ContactEnrichment {
  contactName?: string;
  contactCompany?: string;
  contactId?: string;
  source?: string;
}

export interface EnrichFaxContactsResult {
  /** Keyed by the number exactly as it was sent. */
  enrichments?: Record<string, ContactEnrichment>;
}

/** The sidecar's answer to a document action; ok false carries its reason. */
export interface DocumentActionResult {
  ok?: boolean;
  error?: string | null;
}

export interface SendFaxResult {
  ok: boolean;
  sessions_sent: number;
  sessions_total: number;
  error?: string | null;
  outbox_key?: string;
}

/** A contact of the address book. The sidecar may add members of its own; they go back unchanged. */
export interface ContactRecord {
  id: string;
  name: string;
  fax: string;
  company?: string;
  notes?: string;
  groups?: string[];
  custom_cover_sheet?: boolean;
  custom_cover_sheet_attn?: string;
  custom_cover_sheet_note?: string;
  [key: string]: unknown;
}

/** The sidecar's reading of a CSV file before anything is imported. */
export interface CsvPreviewResult {
  valid_count?: number;
  skipped_count?: number;
  skipped_rows?: { row: number; reason: string }[];
  total_rows?: number;
  columns_found?: string[];
  /** Handed back unchanged to confirm_csv_import. */
  valid_contacts?: Record<string, unknown>[];
}

/** One job of the sidecar's outbox. */
export interface OutboxJob {
  key: string;
  /** "crx" (Computer-Rx) or "liberty" (LibertyRx) for jobs an integration queued; anything else
   * was sent by hand. */
  type: string;
  dest: string;
  caller: string;
  file: string;
  /** The name the job's document is sent under (made from the user's file); absent from older sidecars. */
  document_name?: string;
  status: string;
  attempts: number;
  created_at: string;
  last_error?: string | null;
  /** How many files the job holds to send again; 0 for a send that could not be prepared.
   * Absent from older sidecars. */
  file_count?: number;
}

/** The outbox's job methods answer in-band; ok false is a refusal. */
export interface OutboxActionResult {
  ok?: boolean;
  error?: string | null;
}

export interface ReadFileResult {
  /** Standard base64. */
  data?: string;
  mime?: string;
  error?: string | null;
}

export interface BatchPrepareResult {
  ok?: boolean;
  normalized_files?: string[];
  temp_paths?: string[];
  error?: string | null;
}

export interface SenderInfo {
  company: string;
  address: string;
  phone: string;
  email: string;
}

export type CoverEditorMode = 'simple' | 'expert';

/** The cover-sheet configuration the sidecar stores and prints from. */
export interface CoverConfig {
  sender_info: SenderInfo;
  footer: { mode: 'default' | 'custom'; custom_text: string; hide_branding: boolean };
  editor_mode: CoverEditorMode;
  /** The expert layout's rich-text document, stored as the editor wrote it. */
  expert_json: Record<string, unknown> | null;
}

export interface PrinterInfo {
  name: string;
  is_default?: boolean;
}

export interface ListPrintersResult {
  printers?: PrinterInfo[];
  default?: string | null;
  error?: string | null;
}

export interface ReadLogTailResult {
  lines: string[];
  total_lines?: number;
  log_path?: string;
  error?: string | null;
}

/** The core's authentication lifecycle in its wire form, plus the page's own "unknown". */
export interface Lifecycle {
  state: 'uninitialized' | 'authenticating' | 'authenticated' | 'refreshing' | 'failed' | 'unknown';
  kind?: string;
  reason?: string;
  since?: string;
  retries?: number;
}

export interface AuthStateChange {
  from?: string;
  to?: Lifecycle;
  reason?: string;
  since?: string;
  user_action_required?: boolean;
}

/** One scanner of a detection; `name` is what the sidecar wants back. */
export interface ScannerEntry {
  name: string;
  label: string;
  recommended?: boolean;
}

/** The settings remembered with the preferred scanner. */
export interface ScannerSettings {
  dpi?: number;
  mode?: number;
  select_val?: number;
}

export interface ScannerListResult {
  scanners?: ScannerEntry[];
  preferred?: string | null;
  preferred_settings?: ScannerSettings | null;
  error?: string;
}

export interface ScanModeOption {
  value: number;
  label: string;
}

/** `source` is the kind: "flatbed", "adf", "duplex" or another the sidecar names. */
export interface ScanSourceOption {
  value: number;
  label: string;
  source?: string;
}

export interface ScannerCapabilitiesResult {
  dpi_options?: number[];
  modes?: ScanModeOption[];
  source_options?: ScanSourceOption[];
  has_adf?: boolean;
  has_flatbed?: boolean;
  has_duplex?: boolean;
  error?: string;
}

export interface ScanParams {
  scanner_name: string;
  dpi: number;
  source: string;
  duplex: boolean;
  mode: number;
  select_val: number;
}
/** A WinRx folder found on this workstation; confirmed when it holds FaxControl.btr. */
export interface WinRxCandidate {
  path: string;
  confirmed: boolean;
}

export interface DetectWinRxResult {
  found: boolean;
  candidates: WinRxCandidate[];
}

export interface DetectLibertyServerResult {
  found: boolean;
  servers: { hostname: string; ip: string }[];
}

/** Firewall rule for the listener port; elevation_required asks for "Retry as Admin". */
export interface FirewallRuleResult {
  ok: boolean;
  elevation_required: boolean;
  /** What was done, when it succeeded (for example that no rule is needed). */
  message?: string;
  error?: string | null;
}

export interface LibertyJob {
  id: string;
  to_number: string;
  status: string;
}

export interface LibertyStatus {
  running: boolean;
  jobs: LibertyJob[];
}

export interface CrxClearResult {
  ok: boolean;
  cleared?: number;
  error?: string | null;
}

/** Computer-Rx queue records left from an earlier run. */
export interface CrxCleanupPrompt {
  record_count: number;
  winrx_path?: string;
}

/** A newer release the update feed offers (the answer of plugin:updater|check). */
export interface UpdateCheckResult {
  version: string;
  currentVersion: string;
  body: string;
  date: string | null;
}

/** One step of an update download (event updater-download-progress). */
export type UpdateDownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };
