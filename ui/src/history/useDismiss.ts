import { useEffect, useRef, type RefObject } from 'react';

/** Closes a floating box on a mouse press outside it, and on Escape or any scroll when asked. */
export function useDismiss(
  box: RefObject<HTMLElement | null>,
  onClose: () => void,
  { escape = false, scroll = false }: { escape?: boolean; scroll?: boolean } = {},
): void {
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const press = (e: MouseEvent) => {
      if (box.current && e.target instanceof Node && box.current.contains(e.target)) return;
      close.current();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close.current();
    };
    const scrolled = () => close.current();
    document.addEventListener('mousedown', press);
    if (escape) document.addEventListener('keydown', key);
    // Capture: a scroll inside any panel does not bubble to the window.
    if (scroll) window.addEventListener('scroll', scrolled, true);
    return () => {
      document.removeEventListener('mousedown', press);
      document.removeEventListener('keydown', key);
      window.removeEventListener('scroll', scrolled, true);
    };
  }, [box, escape, scroll]);
}
