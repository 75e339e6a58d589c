import { useEffect, useState, type ComponentType } from 'react';
import { Modal } from '../components/Modal';
import { callBackend } from '../native/backend';
import type { SenderInfo } from '../native/types';
import { SenderInfoForm } from '../onboarding/SenderInfoForm';
import { buttonClass, primaryButtonClass } from '../settings/shared';
import {
  coverConfigForSave,
  defaultCoverSettings,
  mergeCoverAnswer,
  type CoverFooter,
  type CoverSettings,
  type EditorMode,
} from './coverConfig';
import { CoverSheetPreview } from './CoverSheetPreview';
import type { ExpertCoverEditorProps } from './ExpertCoverEditor';
import { FooterMessageEditor } from './FooterMessageEditor';
import { PreviewMagnifier } from './PreviewMagnifier';

const TABS: [EditorMode, string][] = [
  ['simple', 'Simple'],
  ['expert', 'Expert'],
];
const caption = 'mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted';

// The editor's code is its own script, fetched the first time the expert tab is shown.
let editorModule: Promise<ComponentType<ExpertCoverEditorProps>> | null = null;
function loadExpertEditor(): Promise<ComponentType<ExpertCoverEditorProps>> {
  editorModule ??= import('./ExpertCoverEditor').then(
    (m) => m.default,
    (e: unknown) => {
      editorModule = null;
      throw e;
    },
  );
  return editorModule;
}

function SimpleCoverTab({
  senderInfo,
  footer,
  onSenderInfo,
  onFooter,
}: {
  senderInfo: SenderInfo;
  footer: CoverFooter;
  onSenderInfo: (v: SenderInfo) => void;
  onFooter: (v: CoverFooter) => void;
}) {
  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,260px)] gap-5">
      <div className="space-y-5">
        <SenderInfoForm value={senderInfo} onChange={onSenderInfo} />
        <FooterMessageEditor value={footer} onChange={onFooter} />
      </div>
      <div className="min-w-0">
        <span className={caption}>Preview</span>
        <PreviewMagnifier>
          <CoverSheetPreview senderInfo={senderInfo} footer={footer} />
        </PreviewMagnifier>
      </div>
    </div>
  );
}

function ExpertCoverTab(props: ExpertCoverEditorProps) {
  const [Editor, setEditor] = useState<ComponentType<ExpertCoverEditorProps> | null>(null);
  useEffect(() => {
    let live = true;
    loadExpertEditor().then(
      (component) => live && setEditor(() => component),
      (e: unknown) => console.warn('expert cover editor failed to load:', e),
    );
    return () => {
      live = false;
    };
  }, []);
  if (Editor) return <Editor {...props} />;
  return (
    <div className="rounded-lg border border-dashed border-border p-6 text-center">
      <h3 className="mb-2 text-base font-semibold text-text-primary">Expert Editor</h3>
      <p className="text-sm text-text-secondary">
        The WYSIWYG cover sheet editor lets you fully customize your cover sheet layout with formatting controls. Loading
        editor...
      </p>
    </div>
  );
}

/** "Cover Sheet Settings": the sender block, footer and layout every cover page is made from. */
export function CoverSheetDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [settings, setSettings] = useState<CoverSettings>(defaultCoverSettings);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setLoading(true);
    callBackend('get_cover_config')
      .then(
        (answer) => live && setSettings((current) => mergeCoverAnswer(current, answer)),
        (e: unknown) => console.warn('get_cover_config failed:', e),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [open]);

  if (!open) return null;

  const update = (patch: Partial<CoverSettings>) => setSettings((s) => ({ ...s, ...patch }));
  const setFooter = (footer: CoverFooter) => update({ footer });

  const save = async () => {
    setSaving(true);
    try {
      await callBackend('save_cover_config', coverConfigForSave(settings));
      onClose();
    } catch (e) {
      // The dialog stays open with the edits, so the user can simply press Save again.
      console.warn('save_cover_config failed:', e);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      layer="z-50"
      testId="cover-sheet-backdrop"
      labelledBy="cover-sheet-title"
      className="flex max-h-[90vh] w-[860px] max-w-full flex-col"
      title="Cover Sheet Settings"
      closeLabel="Close cover sheet settings"
      onClose={onClose}
    >
      {loading ? (
        <p className="px-5 py-6 text-sm text-text-muted">Loading cover sheet settings...</p>
      ) : (
        <>
          <div role="tablist" className="flex gap-1 border-b border-border px-5">
            {TABS.map(([mode, label]) => (
              <button
                key={mode}
                type="button"
                role="tab"
                aria-selected={settings.editorMode === mode}
                onClick={() => update({ editorMode: mode })}
                className={`-mb-px border-b-2 px-3 py-2 text-sm ${
                  settings.editorMode === mode
                    ? 'border-accent font-semibold text-accent'
                    : 'border-transparent text-text-secondary'
                }`}
              >
                {label}
              </button>
            ))}
          </div>
          <div role="tabpanel" className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
            {settings.editorMode === 'simple' ? (
              <SimpleCoverTab
                senderInfo={settings.senderInfo}
                footer={settings.footer}
                onSenderInfo={(senderInfo) => update({ senderInfo })}
                onFooter={setFooter}
              />
            ) : (
              <ExpertCoverTab
                expertJson={settings.expertJson}
                onExpertJsonChange={(expertJson) => update({ expertJson })}
                senderInfo={settings.senderInfo}
                footer={settings.footer}
              />
            )}
          </div>
        </>
      )}
      <div className="flex items-center gap-3 border-t border-border px-5 py-3">
        <label className="mr-auto flex items-center gap-2 text-sm text-text-secondary">
          <input
            type="checkbox"
            className="accent-accent"
            checked={!settings.footer.hideBranding}
            onChange={(e) => setFooter({ ...settings.footer, hideBranding: !e.target.checked })}
          />
          Include a small “Sent by Quorvel” note on cover pages
        </label>
        <button type="button" className={buttonClass} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={primaryButtonClass}
          disabled={saving || loading}
          onClick={() => void save()}
        >
          {saving ? 'Saving...' : 'Save'}
        </button>
      </div>
    </Modal>
  );
}
