/// <reference types="node" />
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// Read from disk: the test run does not process style sheets.
const css = readFileSync(resolve(__dirname, 'index.css'), 'utf8');

// The sixteen colour tokens with their light and dark values.
const TOKENS: [string, string, string][] = [
  ['primary', '#2c3e50', '#d5e8f0'],
  ['primary-hover', '#34495e', '#b8d4e3'],
  ['accent', '#0d7377', '#4db6ac'],
  ['accent-hover', '#0a5c5f', '#80cbc4'],
  ['success', '#2e7d32', '#66bb6a'],
  ['error', '#c62828', '#ef5350'],
  ['warning', '#e65100', '#ffa726'],
  ['surface', '#fff', '#1e1e1e'],
  ['background', '#f5f7f8', '#121212'],
  ['border', '#dde3e6', '#333'],
  ['text-primary', '#1a2b33', '#eceff1'],
  ['text-secondary', '#546e7a', '#b0bec5'],
  ['text-muted', '#90a4ae', '#607d8b'],
  ['text-on-primary', '#fff', '#1a252f'],
  ['inbound-bg', '#f0fafa', '#1a2e2e'],
  ['outbound-bg', '#fff8f5', '#2e2420'],
];

function block(selector: string): Record<string, string> {
  const start = css.indexOf(selector);
  const body = css.slice(css.indexOf('{', start) + 1, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/--color-([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

describe('design tokens', () => {
  it('registers every token as a theme colour with its light value, and overrides all under dark', () => {
    const light = block('@theme');
    const dark = block("[data-theme='dark']");
    expect(Object.keys(light)).toHaveLength(16);
    expect(Object.keys(dark)).toHaveLength(16);
    for (const [name, l, d] of TOKENS) {
      expect([name, light[name]]).toEqual([name, l]);
      expect([name, dark[name]]).toEqual([name, d]);
    }
  });
});
