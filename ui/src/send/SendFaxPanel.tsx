import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { BookUser, FileText, Loader2, Paperclip, Send, Settings2, Upload } from 'lucide-react';
import { readCoverConfig, type CoverSettings } from '../covers/coverConfig';
import { formatFaxNumber } from '../lib/format';
import { callBackend, isDemoMode, onEvent } from '../native/backend';
import type { ContactRecord } from '../native/types';
import { ScanButtons, ScanStatusLines } from '../scan/ScanControls';
import { ScanSettingsDialog } from '../scan/ScanSettingsDialog';
import { useScanning } from '../scan/useScanning';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import { AddFilesDialog } from './AddFilesDialog';
import {
  FAX_FILE_KINDS,
  attachmentFromFile,
  attachmentFromPath,
  attachmentPageCount,
  attachmentSource,
  buildPreviewItems,
  formatFileSize,
  isFaxFileName,
  type FaxAttachment,
} from './attachments';
import {
  BATCH_GAP_MS,
  BATCH_SUMMARY_FAILED_MS,
  BATCH_SUMMARY_MS,
  plural,
  type BatchProgress,
  type BatchSend,
  type BatchSummary,
} from './batch';
import { useBatchAck } from './BatchAckProvider';
import { BatchSendConfirmDialog } from './BatchSendConfirmDialog';
import { clearPreviewCache, usePreviewCacheVersion } from './previewCache';
import { BatchProgressLine, BatchSummaryNotice, GroupBox, ResultBanner, type Banner } from './PanelNotices';
import { SendPreview } from './SendPreview';
import {
  EMPTY_RECIPIENT,
  RecipientFields,
  recipientPartsOf,
  type RecipientFieldsHandle,
  type RecipientParts,
} from './RecipientFields';

export const BANNER_SUCCESS_MS = 10_000;
export const BANNER_ERROR_MS = 15_000;
export const SEND_FAILED_TEXT = 'Fax failed to send. Please try again.';

/** A number handed to the panel from the history list or the address book. */
export interface SendPanelContact {
  fax: string;
  custom_cover_sheet?: unknown;
  custom_cover_sheet_attn?: string;
  custom_cover_sheet_note?: string;
}

const sentText = (recipient: string) => `Fax to ${formatFaxNumber(recipient)} sent successfully!`;
const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';
const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');

function readContacts(answer: unknown): ContactRecord[] {
  const list = (answer as { contacts?: unknown } | null)?.contacts;
  if (!Array.isArray(list)) return [];
  return list.filter((c): c is ContactRecord => typeof c === 'object' && c !== null);
}

function readNumbers(answer: unknown): string[] {
  const list = (answer as { all_fax_numbers?: unknown } | null)?.all_fax_numbers;
  return Array.isArray(list) ? list.filter((n): n is string => typeof n === 'string') : [];
}

function stringList(v: unknown): string[] | null {
  return Array.isArray(v) && v.every((s) => typeof s === 'string') ? v : null;
}

export function SendFaxPanel({
  onOpenAddressBook,
  selectedContact = null,
  onContactConsumed,
  onOpenCoverEditor,
  settingsVersion = 0,
  sidecarReady = false,
  batchSend = null,
  onExitBatchMode,
}: {
  onOpenAddressBook?: () => void;
  selectedContact?: SendPanelContact | null;
  onContactConsumed?: () => void;
  onOpenCoverEditor?: () => void;
  settingsVersion?: number;
  sidecarReady?: boolean;
  batchSend?: BatchSend | null;
  onExitBatchMode?: () => void;
}) {
  const { hasAcked, markAcked } = useBatchAck();
  const [parts, setParts] = useState<RecipientParts>(EMPTY_RECIPIENT);
  const [callerId, setCallerId] = useState('');
  const [numbers, setNumbers] = useState<string[]>([]);
  const [contacts, setContacts] = useState<ContactRecord[]>([]);
  const [cover, setCover] = useState(false);
  const [attn, setAttn] = useState('');
  const [memo, setMemo] = useState('');
  const [coverConfig, setCoverConfig] = useState<CoverSettings | null>(null);
  const [attachments, setAttachments] = useState<FaxAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const [dragOver, setDragOver] = useState(false);
  const [previewIndex, setPreviewIndex] = useState(0);
  const [banner, setBanner] = useState<Banner | null>(null);
  const [addOpen, setAddOpen] = useState(false);
  const [droppedForDialog, setDroppedForDialog] = useState<FaxAttachment[] | null>(null);
  const [batchProgress, setBatchProgress] = useState<BatchProgress | null>(null);
  const [batchSummary, setBatchSummary] = useState<BatchSummary | null>(null);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const recipientRef = useRef<RecipientFieldsHandle>(null);
  const batchTemp = useRef<string[]>([]);
  // Outbox keys of this panel's sends whose success it has already shown: the sidecar reports
  // them again when the service delivers them, minutes later.
  const announced = useRef(new Set<string>());
  const noteAnnounced = (key: unknown) => {
    if (typeof key === 'string' && key) announced.current.add(key);
  };

  // Event handlers subscribed once read the latest values through these.
  const live = useRef({ batchBusy: false, addOpen, onContactConsumed, onExitBatchMode });
  live.current = {
    batchBusy: batchProgress !== null || batchSummary !== null,
    addOpen,
    onContactConsumed,
    onExitBatchMode,
  };

  // Numbers and contacts.
  useEffect(() => {
    if (!sidecarReady) return;
    let current = true;
    callBackend('get_app_state').then(
      (state) => {
        if (!current) return;
        const list = readNumbers(state);
        setNumbers(list);
        // The choice follows the list, so the number sent is always the one the select shows.
        setCallerId((id) => (list.includes(id) ? id : (list[0] ?? '')));
      },
      () => undefined,
    );
    callBackend('get_contacts').then(
      (answer) => {
        if (current) setContacts(readContacts(answer));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [sidecarReady, settingsVersion]);

  // The cover configuration, for the preview.
  useEffect(() => {
    if (!cover) return;
    let current = true;
    callBackend('get_cover_config').then(
      (answer) => {
        if (current) setCoverConfig(readCoverConfig(answer));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [cover, settingsVersion]);

  // A number handed over from the history list or the address book.
  useEffect(() => {
    if (!selectedContact) return;
    const filled = recipientPartsOf(String(selectedContact.fax ?? ''));
    if (filled) setParts(filled);
    if (selectedContact.custom_cover_sheet === true) {
      setCover(true);
      setAttn(selectedContact.custom_cover_sheet_attn ?? '');
      setMemo(selectedContact.custom_cover_sheet_note ?? '');
    }
    live.current.onContactConsumed?.();
  }, [selectedContact]);

  // The sidecar's own send reports (outbox retries and the like).
  useEffect(() => {
    // These report the outbox's own sends, never the call this panel may be awaiting, so they
    // leave the sending state alone: clearing it would offer Send again while a fax is in flight.
    const offComplete = onEvent('send_complete', (p) => {
      // A send's success is shown once: when the service took it.
      if (typeof p?.key === 'string' && announced.current.delete(p.key)) return;
      if (live.current.batchBusy) return;
      setBanner({ kind: 'success', message: sentText(p?.recipient || 'recipient') });
    });
    const offError = onEvent('send_error', (p) => {
      // A failure of an accepted send still reaches the user; should the outbox send it again,
      // its delivery is news.
      if (typeof p?.key === 'string') announced.current.delete(p.key);
      if (live.current.batchBusy) return;
      setBanner({ kind: 'error', message: p?.error || SEND_FAILED_TEXT });
    });
    return () => {
      offComplete();
      offError();
    };
  }, []);

  const dropConsumed = useCallback(() => setDroppedForDialog(null), []);
  const stage = useCallback((files: FaxAttachment[]) => {
    if (files.length) setAttachments((a) => [...a, ...files]);
  }, []);
  const scan = useScanning(stage);

  // Files dropped on the window: the shell reports their paths; the page's own drag events only
  // drive the highlight, and are kept from opening the file in the web view.
  useEffect(() => {
    const offDrop = onEvent('drag-drop', (p) => {
      setDragOver(false);
      if (isDemoMode()) return;
      const dropped = (Array.isArray(p?.paths) ? p.paths : [])
        .filter((path): path is string => typeof path === 'string' && isFaxFileName(path))
        .map(attachmentFromPath);
      if (!dropped.length) return;
      if (live.current.addOpen) setDroppedForDialog((d) => [...(d ?? []), ...dropped]);
      else stage(dropped);
    });
    // Every element the pointer crosses sends its own enter and leave, so the drag has left the
    // window only when the leaves have caught up with the enters.
    let depth = 0;
    const over = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      setDragOver(true);
    };
    const enter = (e: DragEvent) => {
      if (!hasFiles(e)) return;
      depth++;
      over(e);
    };
    const leave = () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragOver(false);
    };
    const drop = (e: DragEvent) => {
      if (hasFiles(e)) e.preventDefault();
      depth = 0;
      setDragOver(false);
    };
    window.addEventListener('dragenter', enter);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      offDrop();
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [stage]);

  useEffect(() => {
    if (!banner) return;
    const t = setTimeout(() => setBanner(null), banner.kind === 'success' ? BANNER_SUCCESS_MS : BANNER_ERROR_MS);
    return () => clearTimeout(t);
  }, [banner]);

  useEffect(() => {
    if (!batchSummary) return;
    const t = setTimeout(() => setBatchSummary(null), batchSummary.failed ? BATCH_SUMMARY_FAILED_MS : BATCH_SUMMARY_MS);
    return () => clearTimeout(t);
  }, [batchSummary]);

  useEffect(() => {
    if (batchSend) setBatchSummary(null);
  }, [batchSend]);

  // Preview pages.
  const cacheVersion = usePreviewCacheVersion();
  const pageCounts = useMemo(
    () => attachments.map(attachmentPageCount),
    // The counts change when the list does and when a rendering lands in the cache.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [attachments, cacheVersion],
  );
  const items = useMemo(() => buildPreviewItems(attachments, pageCounts, cover), [attachments, pageCounts, cover]);
  const shownIndex = Math.min(previewIndex, Math.max(0, items.length - 1));
  useEffect(() => {
    if (previewIndex !== shownIndex) setPreviewIndex(shownIndex);
  }, [previewIndex, shownIndex]);

  const releaseBatchTemp = () => {
    const paths = batchTemp.current;
    batchTemp.current = [];
    if (paths.length) callBackend('batch_cleanup_temp', { temp_paths: paths }).catch(() => undefined);
  };

  const recipient = parts.area + parts.prefix + parts.line;
  const recipientComplete = parts.area.length === 3 && parts.prefix.length === 3 && parts.line.length === 4;

  const sendOne = async () => {
    if (recipient.length !== 10) return;
    setBanner(null);
    setSending(true);
    try {
      const r = await callBackend('send_fax', {
        recipient,
        caller_id: callerId,
        include_cover: cover,
        cover_attn: attn,
        cover_memo: memo,
        files: attachments.map(attachmentSource),
      });
      if (r?.ok === true) {
        noteAnnounced(r.outbox_key);
        setBanner({ kind: 'success', message: sentText(recipient) });
        setParts(EMPTY_RECIPIENT);
        setAttn('');
        setMemo('');
        setAttachments([]);
        clearPreviewCache();
        setCover(false);
        setPreviewIndex(0);
      } else {
        setBanner({ kind: 'error', message: r?.error || SEND_FAILED_TEXT });
      }
    } catch (e) {
      setBanner({ kind: 'error', message: e instanceof Error ? e.message : 'Failed to send fax' });
    } finally {
      setSending(false);
    }
  };

  const runBatch = async () => {
    const batch = batchSend;
    if (!batch) return;
    const staged = attachments.map(attachmentSource);
    const members = [...batch.recipients];
    const total = members.length;
    const { groupName } = batch;
    setBatchProgress({ running: true, completed: 0, failed: 0, total, groupName });
    setSending(true);

    let files = staged;
    try {
      const prepared = await callBackend('batch_prepare_attachments', { files: staged });
      const normalized = prepared?.ok === true ? stringList(prepared.normalized_files) : null;
      if (normalized) {
        files = normalized;
        batchTemp.current = stringList(prepared.temp_paths) ?? [];
      }
    } catch {
      // the sidecar converts the staged files itself when each fax is prepared
    }

    let completed = 0;
    let failed = 0;
    for (let i = 0; i < total; i++) {
      const m = members[i];
      const own = m.custom_cover_sheet === true;
      try {
        const r = await callBackend('send_fax', {
          recipient: m.fax,
          caller_id: callerId,
          include_cover: cover,
          cover_attn: own ? (m.custom_cover_sheet_attn ?? '') : attn,
          cover_memo: own ? (m.custom_cover_sheet_note ?? '') : memo,
          files,
        });
        if (r?.ok === true) {
          completed++;
          noteAnnounced(r.outbox_key);
        } else failed++;
      } catch {
        failed++;
      }
      const done = { completed, failed };
      setBatchProgress((p) => (p ? { ...p, ...done } : p));
      if (i < total - 1) await delay(BATCH_GAP_MS);
    }
    setBatchSummary({ completed, failed, total, groupName });
    setSending(false);
    releaseBatchTemp();
    live.current.onExitBatchMode?.();
    setBatchProgress(null);
  };

  const cancelBatch = () => {
    setBatchProgress(null);
    setConfirmOpen(false);
    releaseBatchTemp();
    onExitBatchMode?.();
  };

  const reset = () => {
    setParts(EMPTY_RECIPIENT);
    setCover(false);
    setAttn('');
    setMemo('');
    setAttachments([]);
    clearPreviewCache();
    setBanner(null);
    scan.clearError();
    recipientRef.current?.focusArea();
  };

  const batchRunning = batchProgress !== null;
  const memberCount = batchSend?.recipients.length ?? 0;
  const canSendBatch = memberCount > 0 && (attachments.length > 0 || cover) && !sending;
  const onSend = () => {
    if (batchSend) {
      if (attachments.length === 0 && !cover) return;
      setBanner(null);
      setBatchSummary(null);
      setConfirmOpen(true);
    } else void sendOne();
  };

  let sendLabel = sending ? 'Sending...' : 'Send Fax';
  if (batchSend) {
    sendLabel = batchProgress
      ? `Sending ${batchProgress.completed} / ${batchProgress.total}...`
      : `Send to ${memberCount} ${plural(memberCount, 'recipient', 'recipients')}`;
  }

  // The window's listeners drive the highlight; the demo has no shell to report dropped paths, so
  // there the area takes the browser's file objects itself.
  const onAreaDrop = (e: React.DragEvent) => {
    e.preventDefault();
    if (isDemoMode()) stage(Array.from(e.dataTransfer.files).filter((f) => isFaxFileName(f.name)).map(attachmentFromFile));
  };

  return (
    <div data-tour-id="send-fax-panel" className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4">
        <h2 className="text-lg font-semibold text-text-primary">Send Fax</h2>

        {batchSend ? (
          <GroupBox batch={batchSend} running={batchRunning} onCancel={cancelBatch} />
        ) : (
          <div>
            <span className={caption}>Recipient Fax Number</span>
            {/* The address book moves below the number rather than squeezing its fields. */}
            <div className="flex flex-wrap items-start gap-2">
              <div data-tour-id="send-fax-recipient" className="min-w-[17rem] flex-1">
                <RecipientFields ref={recipientRef} value={parts} onChange={setParts} contacts={contacts} />
              </div>
              {onOpenAddressBook && (
                <button
                  type="button"
                  data-tour-id="send-fax-address-book"
                  className={`${buttonClass} flex shrink-0 items-center gap-1 py-2`}
                  onClick={onOpenAddressBook}
                >
                  <BookUser className="h-4 w-4" aria-hidden />
                  Address Book
                </button>
              )}
            </div>
          </div>
        )}

        <label className="block">
          <span className={caption}>Caller ID</span>
          <select
            data-tour-id="send-fax-caller-id"
            value={callerId}
            onChange={(e) => setCallerId(e.target.value)}
            className="w-full rounded-lg border border-border bg-background px-3 py-2 text-sm text-text-primary"
          >
            {numbers.length === 0 ? (
              <option value="">No numbers available</option>
            ) : (
              numbers.map((n) => (
                <option key={n} value={n}>
                  {formatFaxNumber(n)}
                </option>
              ))
            )}
          </select>
        </label>

        <div data-tour-id="send-fax-cover-sheet" className="space-y-2">
          <div className="flex items-center justify-between">
            <label className="flex items-center gap-2 text-sm text-text-primary">
              <input type="checkbox" checked={cover} onChange={(e) => setCover(e.target.checked)} />
              Include cover sheet
            </label>
            {cover && onOpenCoverEditor && (
              <button type="button" className={`${buttonClass} flex items-center gap-1`} onClick={onOpenCoverEditor}>
                <Settings2 className="h-4 w-4" aria-hidden />
                Configure
              </button>
            )}
          </div>
          {cover && (
            <>
              <input
                type="text"
                aria-label="To / Attention"
                placeholder="To / Attention"
                value={attn}
                onChange={(e) => setAttn(e.target.value)}
                className="w-full rounded-lg border border-border bg-background px-3 py-2 text-sm placeholder:text-text-muted"
              />
              <input
                type="text"
                aria-label="Memo"
                placeholder="Memo"
                value={memo}
                onChange={(e) => setMemo(e.target.value)}
                className="w-full rounded-lg border border-border bg-background px-3 py-2 text-sm placeholder:text-text-muted"
              />
            </>
          )}
        </div>

        <div>
          <span className={caption}>Attachments</span>
          <button
            type="button"
            data-tour-id="send-fax-attachments"
            onClick={() => setAddOpen(true)}
            onDrop={onAreaDrop}
            className={`w-full rounded-lg border-2 border-dashed p-4 text-center text-sm ${
              dragOver ? 'border-accent bg-accent/5 text-accent' : 'border-border text-text-secondary hover:border-accent/60'
            }`}
          >
            <Upload className="mx-auto mb-1 block h-5 w-5 text-text-muted" aria-hidden />
            <span className="block font-medium">{dragOver ? 'Drop files to attach' : 'Drop files here or click to browse'}</span>
            <span className="mt-1 block text-xs text-text-muted">{FAX_FILE_KINDS}</span>
          </button>
          {(cover || attachments.length > 0) && (
            <ul className="mt-2 space-y-1" aria-label="Staged attachments">
              {cover && (
                <li className="flex items-center gap-2 rounded-lg bg-background px-3 py-1.5 text-sm">
                  <FileText className="h-4 w-4 text-accent" aria-hidden />
                  <span className="flex-1">Cover Sheet</span>
                  <span className="text-xs text-text-muted">auto-generated</span>
                </li>
              )}
              {attachments.map((a, i) => (
                <li key={i} className="flex items-center gap-2 rounded-lg bg-background px-3 py-1.5 text-sm">
                  <Paperclip className="h-4 w-4 text-text-muted" aria-hidden />
                  <span className="min-w-0 flex-1 truncate" title={a.path || a.name}>
                    {a.name}
                  </span>
                  {a.size > 0 && <span className="text-xs text-text-muted">{formatFileSize(a.size)}</span>}
                  <button
                    type="button"
                    aria-label={`Remove ${a.name}`}
                    className="text-text-muted hover:text-error"
                    onClick={() => setAttachments((list) => list.filter((_, j) => j !== i))}
                  >
                    ×
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>

        {items.length > 0 && (
          <SendPreview
            items={items}
            index={shownIndex}
            onIndexChange={setPreviewIndex}
            attachments={attachments}
            coverConfig={coverConfig}
            attn={attn}
            memo={memo}
          />
        )}
      </div>

      <div data-tour-id="send-fax-actions" className="space-y-2 border-t border-border p-4">
        {batchProgress ? (
          <BatchProgressLine progress={batchProgress} />
        ) : batchSummary ? (
          <BatchSummaryNotice summary={batchSummary} onDismiss={() => setBatchSummary(null)} />
        ) : (
          banner && <ResultBanner banner={banner} onDismiss={() => setBanner(null)} />
        )}
        <div className="flex flex-wrap items-center justify-end gap-2">
          <ScanButtons scan={scan} />
          <button type="button" className={`${buttonClass} ml-auto`} disabled={sending} onClick={reset}>
            Reset
          </button>
          <button
            type="button"
            className={`${primaryButtonClass} flex items-center gap-2`}
            disabled={batchSend ? !canSendBatch : !recipientComplete || sending}
            onClick={onSend}
          >
            {sending ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : <Send className="h-4 w-4" aria-hidden />}
            {sendLabel}
          </button>
        </div>
        <ScanStatusLines scan={scan} />
      </div>

      <AddFilesDialog
        open={addOpen}
        onClose={() => setAddOpen(false)}
        onFilesAdded={(files) => {
          stage(files);
          setAddOpen(false);
        }}
        nativeDroppedFiles={droppedForDialog}
        onNativeDropConsumed={dropConsumed}
      />
      <ScanSettingsDialog
        open={scan.dialogOpen}
        scanners={scan.scanners}
        preferredName={scan.preferredName}
        preferredSettings={scan.preferredSettings}
        onSelect={(choice) => void scan.startScan(choice)}
        onCancel={scan.cancelDialog}
      />
      {batchSend && (
        <BatchSendConfirmDialog
          open={confirmOpen}
          groupName={batchSend.groupName}
          recipientCount={memberCount}
          requireAck={!hasAcked}
          onCancel={() => setConfirmOpen(false)}
          onConfirm={() => {
            markAcked();
            setConfirmOpen(false);
            void runBatch();
          }}
        />
      )}
    </div>
  );
}
