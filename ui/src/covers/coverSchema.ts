// The one editor schema of the expert cover: the editor and the HTML of the send-time preview
// must read a stored document the same way.
import type { Extensions } from '@tiptap/core';
import TextAlign from '@tiptap/extension-text-align';
import { TextStyle } from '@tiptap/extension-text-style';
import StarterKit from '@tiptap/starter-kit';

// The sidecar prints headings, paragraphs, rules and line breaks with bold and italic text; the
// blocks and marks it cannot print are left out so the preview never shows what the fax will not.
export const coverExtensions: Extensions = [
  StarterKit.configure({
    heading: { levels: [1, 2, 3] },
    blockquote: false,
    bulletList: false,
    orderedList: false,
    listItem: false,
    listKeymap: false,
    codeBlock: false,
    code: false,
    strike: false,
    underline: false,
    link: false,
  }),
  TextAlign.configure({ types: ['heading', 'paragraph'] }),
  TextStyle,
];
