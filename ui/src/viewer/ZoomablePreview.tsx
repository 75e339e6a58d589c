import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { ZoomIn, ZoomOut } from 'lucide-react';

export const ZOOM_FACTOR = 2;
export const DEFAULT_MAX_ZOOMED_HEIGHT = 400;
/** Wait for the 0.2 s scale transition to end before centring, or the scroll width is still small. */
export const ZOOM_CENTRE_DELAY_MS = 220;

export interface ZoomablePreviewProps {
  children: ReactNode;
  /** Height limit of the frame while zoomed, in pixels. */
  maxZoomedHeight?: number;
}

/**
 * A frame that shows its content at 100 % or, after a click on the magnifier, at 200 %, scrolled by
 * dragging with the mouse. Used for fax pages and for the send panel's preview.
 */
export function ZoomablePreview({ children, maxZoomedHeight = DEFAULT_MAX_ZOOMED_HEIGHT }: ZoomablePreviewProps) {
  const [zoomed, setZoomed] = useState(false);
  const [dragging, setDragging] = useState(false);
  const frame = useRef<HTMLDivElement>(null);
  const lastPointer = useRef<{ x: number; y: number } | null>(null);

  useEffect(() => {
    const el = frame.current;
    if (!el) return;
    if (!zoomed) {
      el.scrollLeft = 0;
      el.scrollTop = 0;
      return;
    }
    const timer = setTimeout(() => {
      el.scrollLeft = (el.scrollWidth - el.clientWidth) / 2;
    }, ZOOM_CENTRE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [zoomed]);

  const endDrag = () => {
    lastPointer.current = null;
    setDragging(false);
  };

  const onMouseDown = (e: MouseEvent) => {
    if (!zoomed) return;
    e.preventDefault();
    lastPointer.current = { x: e.clientX, y: e.clientY };
    setDragging(true);
  };

  const onMouseMove = (e: MouseEvent) => {
    const last = lastPointer.current;
    const el = frame.current;
    if (!last || !el) return;
    el.scrollLeft -= e.clientX - last.x;
    el.scrollTop -= e.clientY - last.y;
    lastPointer.current = { x: e.clientX, y: e.clientY };
  };

  return (
    <div className="relative">
      <div
        ref={frame}
        data-testid="zoom-frame"
        className={zoomed ? `overflow-auto ${dragging ? 'cursor-grabbing' : 'cursor-grab'}` : 'overflow-hidden'}
        style={zoomed ? { maxHeight: maxZoomedHeight } : undefined}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onMouseUp={endDrag}
        onMouseLeave={endDrag}
      >
        <div
          data-testid="zoom-content"
          style={{
            transform: `scale(${zoomed ? ZOOM_FACTOR : 1})`,
            transformOrigin: 'top left',
            transition: 'transform 0.2s ease',
          }}
        >
          {children}
        </div>
      </div>
      <button
        type="button"
        title={zoomed ? 'Zoom out' : 'Zoom in (200%)'}
        aria-label={zoomed ? 'Zoom out' : 'Zoom in (200%)'}
        aria-pressed={zoomed}
        onClick={() => {
          endDrag();
          setZoomed((z) => !z);
        }}
        className="absolute right-2 top-2 flex h-8 w-8 items-center justify-center rounded-full border border-border bg-surface/90 text-text-secondary shadow hover:text-accent"
      >
        {zoomed ? <ZoomOut className="h-4 w-4" aria-hidden /> : <ZoomIn className="h-4 w-4" aria-hidden />}
      </button>
    </div>
  );
}
