import { useEffect, useState, type RefObject } from 'react';

// One observer for every element that asks, rather than one per row of a long list.
type Watch = (onScreen: boolean) => void;
const watches = new Map<Element, Watch>();
let observer: IntersectionObserver | null = null;

function shared(): IntersectionObserver {
  observer ??= new IntersectionObserver(
    (entries) => entries.forEach((e) => watches.get(e.target)?.(e.isIntersecting)),
    // A little ahead of the scroll position, so images are there when their rows arrive.
    { rootMargin: '200px 0px' },
  );
  return observer;
}

/** Whether the element is on screen (or close to it); always true where nothing can tell. */
export function useOnScreen(ref: RefObject<Element | null>): boolean {
  const canTell = typeof IntersectionObserver !== 'undefined';
  const [onScreen, setOnScreen] = useState(!canTell);
  useEffect(() => {
    const el = ref.current;
    if (!canTell || !el) return;
    const o = shared();
    watches.set(el, setOnScreen);
    o.observe(el);
    return () => {
      watches.delete(el);
      o.unobserve(el);
    };
  }, [ref, canTell]);
  return onScreen;
}

/** A new observer for the next test's fake. */
export function resetOnScreenForTests(): void {
  observer?.disconnect();
  observer = null;
  watches.clear();
}
