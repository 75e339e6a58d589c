// How the scripted demo acts on the page: it types, ticks and clicks through the same DOM events a
// visitor's hands would cause, so the app's own components react as they would to a person.
import { publishDemoEvent } from '../native/backend';

export const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Publishes an imitation of a core or sidecar event on the in-page event bus. */
export function emitDemoEvent(event: string, data: unknown = {}): void {
  publishDemoEvent(event, data);
}

/**
 * Writes a value the way the component framework takes as the user's edit: through the value
 * setter of the element's own prototype (a plain assignment would be swallowed by React's value
 * tracking), then a bubbling input and change event.
 */
export function setInputValue(element: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement, value: string): void {
  const proto =
    element instanceof HTMLSelectElement
      ? HTMLSelectElement.prototype
      : element instanceof HTMLTextAreaElement
        ? HTMLTextAreaElement.prototype
        : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(element, value);
  element.dispatchEvent(new Event('input', { bubbles: true }));
  element.dispatchEvent(new Event('change', { bubbles: true }));
}

/** Empties the field, then grows the text one character per step; resolves a step after the last. */
export async function typeText(input: HTMLInputElement, text: string, stepMs = 100): Promise<void> {
  for (let i = 0; i <= text.length; i++) {
    setInputValue(input, text.slice(0, i));
    await delay(stepMs);
  }
}

/** Clicks the box only when it differs, so the page's own handler makes the change. */
export function setChecked(checkbox: HTMLInputElement, wanted: boolean): void {
  if (checkbox.checked !== wanted) checkbox.click();
}

/** The first element matching the selector, as soon as it exists; null after the limit. */
export function waitForElement(selector: string, limitMs = 8_000): Promise<Element | null> {
  const found = document.querySelector(selector);
  if (found) return Promise.resolve(found);
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const el = document.querySelector(selector);
      if (el) finish(el);
    });
    const timer = setTimeout(() => finish(null), limitMs);
    function finish(el: Element | null) {
      observer.disconnect();
      clearTimeout(timer);
      resolve(el);
    }
    observer.observe(document.body, { childList: true, subtree: true });
  });
}

export const FLASH_CLASS = 'qv-demo-flash';
let flashed: Element | null = null;

/** Makes one element pulse; an earlier one stops. */
export function flashElement(selector: string): void {
  clearFlash();
  flashed = document.querySelector(selector);
  flashed?.classList.add(FLASH_CLASS);
}

export function clearFlash(): void {
  flashed?.classList.remove(FLASH_CLASS);
  flashed = null;
}
