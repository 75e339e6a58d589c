import { useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { Search } from 'lucide-react';

export const LENS_SIZE = 180;
export const ZOOM = 3;
const HALF = LENS_SIZE / 2;

/**
 * A round lens that follows the pointer over its content at three times the size. The content is
 * copied when the pointer enters, so later changes show only after it re-enters.
 */
export function PreviewMagnifier({ children }: { children: ReactNode }) {
  const [enabled, setEnabled] = useState(false);
  const [pointer, setPointer] = useState<{ x: number; y: number } | null>(null);
  const [copySize, setCopySize] = useState({ width: 0, height: 0 });
  const contentRef = useRef<HTMLDivElement>(null);
  const copyRef = useRef<HTMLDivElement>(null);

  const at = (e: MouseEvent) => {
    const rect = contentRef.current!.getBoundingClientRect();
    return { x: e.clientX - rect.left, y: e.clientY - rect.top };
  };

  const enter = (e: MouseEvent) => {
    const content = contentRef.current;
    const copy = copyRef.current;
    if (!enabled || !content || !copy) return;
    const rect = content.getBoundingClientRect();
    setCopySize({ width: rect.width, height: rect.height });
    const clones = Array.from(content.childNodes, (n) => n.cloneNode(true));
    for (const c of clones) {
      if (c instanceof Element) for (const withId of c.querySelectorAll('[id]')) withId.removeAttribute('id');
    }
    copy.replaceChildren(...clones);
    setPointer(at(e));
  };

  const toggle = () => {
    setEnabled((on) => !on);
    setPointer(null);
  };

  return (
    <div className="relative">
      <button
        type="button"
        title={enabled ? 'Disable magnifier' : 'Enable magnifier'}
        aria-pressed={enabled}
        onClick={toggle}
        className={`absolute right-2 top-2 z-10 flex h-7 w-7 items-center justify-center rounded-full border border-border shadow-sm ${
          enabled ? 'bg-accent text-white' : 'bg-surface text-text-secondary hover:text-text-primary'
        }`}
      >
        <Search className="h-3.5 w-3.5" aria-hidden />
      </button>
      <div
        ref={contentRef}
        data-testid="magnifier-content"
        style={enabled ? { cursor: 'none' } : undefined}
        onMouseEnter={enter}
        onMouseMove={(e) => enabled && pointer && setPointer(at(e))}
        onMouseLeave={() => setPointer(null)}
      >
        {children}
      </div>
      {enabled && (
        <div
          data-testid="magnifier-lens"
          aria-hidden
          className="pointer-events-none absolute overflow-hidden rounded-full border-2 border-accent bg-white shadow-lg"
          style={{
            width: LENS_SIZE,
            height: LENS_SIZE,
            left: (pointer?.x ?? 0) - HALF,
            top: (pointer?.y ?? 0) - HALF,
            visibility: pointer ? 'visible' : 'hidden',
          }}
        >
          <div
            ref={copyRef}
            data-testid="magnifier-copy"
            className="absolute"
            style={{
              width: copySize.width,
              height: copySize.height,
              left: HALF - ZOOM * (pointer?.x ?? 0),
              top: HALF - ZOOM * (pointer?.y ?? 0),
              transform: `scale(${ZOOM})`,
              transformOrigin: 'top left',
            }}
          />
        </div>
      )}
    </div>
  );
}
