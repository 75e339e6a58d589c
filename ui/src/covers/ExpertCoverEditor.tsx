// The expert cover layout's rich-text editor. Loaded on demand: it carries the editor's view code.
import { useEffect, useRef, useState } from 'react';
import { EditorContent, useEditor, useEditorState, type Editor } from '@tiptap/react';
import type { SenderInfo } from '../native/types';
import type { CoverFooter, ExpertDocument } from './coverConfig';
import { coverExtensions } from './coverSchema';
import { defaultCoverTemplate } from './coverTemplate';
import { CoverSheetPreview } from './CoverSheetPreview';
import { PreviewMagnifier } from './PreviewMagnifier';

export interface ExpertCoverEditorProps {
  expertJson: ExpertDocument | null;
  onExpertJsonChange: (doc: ExpertDocument) => void;
  senderInfo: SenderInfo;
  footer: CoverFooter;
}

const isEmptyDoc = (doc: ExpertDocument | null): doc is null => !doc || Object.keys(doc).length === 0;

const toolClass = (active: boolean) =>
  `min-w-8 rounded px-2 py-1 text-sm ${
    active ? 'bg-accent text-white' : 'text-text-secondary hover:bg-background hover:text-text-primary'
  }`;
const sideButton =
  'rounded-lg border border-border px-3 py-1.5 text-sm text-text-secondary hover:bg-background hover:text-text-primary disabled:opacity-50';

function toolState({ editor }: { editor: Editor }) {
  return {
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    left: editor.isActive({ textAlign: 'left' }),
    center: editor.isActive({ textAlign: 'center' }),
    right: editor.isActive({ textAlign: 'right' }),
    h1: editor.isActive('heading', { level: 1 }),
    h2: editor.isActive('heading', { level: 2 }),
    canUndo: editor.can().undo(),
    canRedo: editor.can().redo(),
  };
}

export default function ExpertCoverEditor({ expertJson, onExpertJsonChange, senderInfo, footer }: ExpertCoverEditorProps) {
  const [html, setHtml] = useState('');
  const report = useRef(onExpertJsonChange);
  report.current = onExpertJsonChange;
  // The document the editor holds as far as its owner knows: the one it started from, was handed
  // or reported last. Handing that one back is an echo, not new content.
  const known = useRef<ExpertDocument | null>(expertJson);

  const editor = useEditor({
    extensions: coverExtensions,
    content: isEmptyDoc(expertJson) ? defaultCoverTemplate(senderInfo) : expertJson,
    // The starting template is not reported: until it is edited the fax keeps the simple layout,
    // which prints the same blocks without the template's sample texts.
    onCreate: ({ editor: e }) => setHtml(e.getHTML()),
    onUpdate: ({ editor: e }) => {
      setHtml(e.getHTML());
      known.current = e.getJSON();
      report.current(known.current);
    },
  });

  useEffect(() => {
    if (isEmptyDoc(expertJson) || expertJson === known.current) return;
    known.current = expertJson;
    editor.commands.setContent(expertJson, { emitUpdate: false });
    setHtml(editor.getHTML());
  }, [editor, expertJson]);

  const tools = useEditorState({ editor, selector: toolState });
  const run = () => editor.chain().focus();

  const toolbar: [string, string, boolean, () => void][] = [
    ['B', 'Bold', tools.bold, () => run().toggleBold().run()],
    ['I', 'Italic', tools.italic, () => run().toggleItalic().run()],
    ['←', 'Align left', tools.left, () => run().setTextAlign('left').run()],
    ['↔', 'Align center', tools.center, () => run().setTextAlign('center').run()],
    ['→', 'Align right', tools.right, () => run().setTextAlign('right').run()],
    ['H1', 'Heading 1', tools.h1, () => run().toggleHeading({ level: 1 }).run()],
    ['H2', 'Heading 2', tools.h2, () => run().toggleHeading({ level: 2 }).run()],
    ['―', 'Horizontal rule', false, () => run().setHorizontalRule().run()],
  ];

  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,260px)] gap-5">
      <div className="min-w-0">
        <div role="toolbar" aria-label="Formatting" className="mb-2 flex flex-wrap gap-1 rounded-lg border border-border p-1">
          {toolbar.map(([label, title, active, act]) => (
            <button key={title} type="button" title={title} aria-pressed={active} className={toolClass(active)} onClick={act}>
              {label}
            </button>
          ))}
        </div>
        <EditorContent
          editor={editor}
          data-testid="expert-cover-editor"
          className="min-h-64 rounded-lg border border-border bg-background px-4 py-3 text-sm text-text-primary"
        />
        <p className="mt-2 text-xs text-text-muted">
          Formatting may differ slightly in the final PDF. The To/Attn and Memo fields are filled in per-fax when sending.
        </p>
      </div>
      <div className="min-w-0">
        <span className="mb-1 block text-xs font-semibold uppercase tracking-wide text-text-muted">Preview</span>
        <PreviewMagnifier>
          <CoverSheetPreview senderInfo={senderInfo} footer={footer} editorHtml={html} />
        </PreviewMagnifier>
        <div className="mt-3 flex gap-2">
          <button type="button" className={sideButton} disabled={!tools.canUndo} onClick={() => run().undo().run()}>
            Undo
          </button>
          <button type="button" className={sideButton} disabled={!tools.canRedo} onClick={() => run().redo().run()}>
            Redo
          </button>
          <button
            type="button"
            className={sideButton}
            title="Reset to default template"
            onClick={() => editor.commands.setContent(defaultCoverTemplate(senderInfo), { emitUpdate: true })}
          >
            Reset
          </button>
        </div>
      </div>
    </div>
  );
}
