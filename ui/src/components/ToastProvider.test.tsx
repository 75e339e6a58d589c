import { act, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastProvider, useToast, type ToastApi } from './ToastProvider';

function setup() {
  let api!: ToastApi;
  function Grab() {
    api = useToast();
    return null;
  }
  render(
    <ToastProvider>
      <Grab />
    </ToastProvider>,
  );
  return () => api;
}

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    ['success', 4000],
    ['info', 4000],
    ['warning', 5000],
    ['error', 6000],
  ] as const)('a %s toast stays %i ms, then leaves after its 300 ms exit', (variant, ms) => {
    const api = setup();
    act(() => api()[variant]('Saved'));
    expect(screen.getByText('Saved')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(ms - 1));
    expect(screen.getByText('Saved')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1 + 299));
    expect(screen.getByText('Saved')).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('Saved')).not.toBeInTheDocument();
  });

  it('keeps a toast with a time of 0 until it is closed', () => {
    const api = setup();
    act(() => api().show('Stays', 'error', 0));
    act(() => vi.advanceTimersByTime(60_000));
    expect(screen.getByText('Stays')).toBeInTheDocument();
    act(() => screen.getByRole('button', { name: 'Dismiss notification' }).click());
    act(() => vi.advanceTimersByTime(300));
    expect(screen.queryByText('Stays')).not.toBeInTheDocument();
  });

  it('honours a given time over the default', () => {
    const api = setup();
    act(() => api().error('Quick', 1000));
    act(() => vi.advanceTimersByTime(1300));
    expect(screen.queryByText('Quick')).not.toBeInTheDocument();
  });

  it('refuses use outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useToast())).toThrow('useToast must be used within <ToastProvider>');
  });
});
