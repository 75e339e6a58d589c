/**
 * jsdom lays nothing out, so it has no IntersectionObserver. This one reports every observed
 * element as on screen, unless a test says which elements are (`setOnScreen`); `scrollTo` then
 * reports the changes the way a scroll would.
 */
type Callback = (entries: IntersectionObserverEntry[]) => void;

const observers = new Set<FakeIntersectionObserver>();
let onScreen: (el: Element) => boolean = () => true;

class FakeIntersectionObserver {
  readonly targets = new Set<Element>();
  constructor(private readonly callback: Callback) {
    observers.add(this);
  }
  observe(el: Element) {
    this.targets.add(el);
    const visible = onScreen(el);
    queueMicrotask(() => this.report([el], visible));
  }
  unobserve(el: Element) {
    this.targets.delete(el);
  }
  disconnect() {
    this.targets.clear();
    observers.delete(this);
  }
  takeRecords() {
    return [];
  }
  report(els: Element[], visible: boolean) {
    const live = els.filter((el) => this.targets.has(el));
    if (live.length === 0) return;
    this.callback(live.map((target) => ({ target, isIntersecting: visible }) as IntersectionObserverEntry));
  }
}

export function installFakeIntersectionObserver(): void {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = FakeIntersectionObserver;
}

export function setOnScreen(test: (el: Element) => boolean): void {
  onScreen = test;
}

/** Reports every observed element afresh under the current test of what is on screen. */
export function scrollTo(test: (el: Element) => boolean): void {
  onScreen = test;
  for (const o of observers) {
    for (const el of o.targets) o.report([el], test(el));
  }
}

export function resetFakeIntersection(): void {
  onScreen = () => true;
}
