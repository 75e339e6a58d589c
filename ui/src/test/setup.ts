import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetBackendForTests } from '../native/backend';

afterEach(() => {
  cleanup();
  resetBackendForTests();
  delete window.__QUORVEL__;
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});
