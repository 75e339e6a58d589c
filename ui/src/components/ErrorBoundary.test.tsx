import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ErrorBoundary } from './ErrorBoundary';

describe('ErrorBoundary', () => {
  it('replaces the page on a rendering error and renders the tree again on Try Again', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let fail = true;
    function Flaky() {
      if (fail) throw new Error('render exploded');
      return <p>all good</p>;
    }
    render(
      <ErrorBoundary>
        <Flaky />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeInTheDocument();
    expect(
      screen.getByText('Quorvel encountered an unexpected error. Your faxes and settings are safe.'),
    ).toBeInTheDocument();
    expect(screen.getByText('render exploded')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Restart App' })).toBeInTheDocument();
    expect(log.mock.calls.some((c) => c[0] === '[ErrorBoundary] Uncaught error:')).toBe(true);
    fail = false;
    act(() => screen.getByRole('button', { name: 'Try Again' }).click());
    expect(screen.getByText('all good')).toBeInTheDocument();
  });
});
