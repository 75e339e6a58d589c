import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { THEME_KEY, useThemePreference } from './useThemePreference';

function systemPrefersDark(dark: boolean) {
  window.matchMedia = vi.fn().mockReturnValue({ matches: dark }) as unknown as typeof window.matchMedia;
}

describe('useThemePreference', () => {
  it.each([
    ['light', false, 'light'],
    ['dark', false, 'dark'],
    ['Dark', true, 'dark'],
    ['blue', false, 'light'],
    [null, true, 'dark'],
  ])('stored %j with system dark %j starts as %s', (stored, dark, expected) => {
    systemPrefersDark(dark);
    if (stored !== null) localStorage.setItem(THEME_KEY, stored);
    const { result } = renderHook(() => useThemePreference());
    expect(result.current.theme).toBe(expected);
    expect(document.documentElement.getAttribute('data-theme')).toBe(expected);
    expect(localStorage.getItem(THEME_KEY)).toBe(expected);
  });

  it('applies and stores every change', () => {
    systemPrefersDark(false);
    const { result } = renderHook(() => useThemePreference());
    act(() => result.current.toggleTheme());
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem(THEME_KEY)).toBe('dark');
    act(() => result.current.setTheme('light'));
    expect(result.current.theme).toBe('light');
    expect(localStorage.getItem(THEME_KEY)).toBe('light');
  });
});
