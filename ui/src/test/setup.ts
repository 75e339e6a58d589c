import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetOnScreenForTests } from '../hooks/useOnScreen';
import { resetThumbnailsForTests } from '../history/thumbnails';
import { resetBackendForTests } from '../native/backend';
import { installFakeIntersectionObserver, resetFakeIntersection } from './fakeIntersection';

installFakeIntersectionObserver();

// jsdom lays nothing out; the rich-text editor still asks where a range is when it scrolls to it.
const noRect = () => new DOMRect(0, 0, 0, 0);
Range.prototype.getBoundingClientRect ??= noRect;
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;

afterEach(() => {
  cleanup();
  resetBackendForTests();
  resetThumbnailsForTests();
  resetOnScreenForTests();
  resetFakeIntersection();
  delete window.__QUORVEL__;
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});
