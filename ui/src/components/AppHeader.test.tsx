import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AppHeader, type AppHeaderProps } from './AppHeader';

const base: AppHeaderProps = {
  theme: 'light',
  onToggleTheme: vi.fn(),
  ready: false,
  error: null,
  demoMode: false,
  devMode: false,
  onCheckVersion: vi.fn(),
  onOpenSettings: vi.fn(),
  onOpenOutbox: vi.fn(),
  version: null,
};

describe('AppHeader', () => {
  it.each([
    [{}, 'Starting backend...'],
    [{ ready: true }, 'Backend connected'],
    [{ error: 'boom' }, 'Sidecar error: boom'],
    [{ ready: true, error: 'boom', demoMode: true }, 'Demo Mode'],
    [{ devMode: true }, 'Dev Mode (mock data)'],
  ])('with %j reads %s', (props, text) => {
    render(<AppHeader {...base} {...props} />);
    expect(screen.getByTestId('backend-status')).toHaveTextContent(text);
  });

  it('labels the theme toggle by the theme it switches to and carries the tour anchors', () => {
    const { rerender } = render(<AppHeader {...base} />);
    const toggle = screen.getByRole('button', { name: 'Dark Mode' });
    expect(toggle).toHaveAttribute('title', 'Switch to dark mode');
    expect(toggle).toHaveAttribute('data-tour-id', 'header-theme-toggle');
    rerender(<AppHeader {...base} theme="dark" />);
    expect(screen.getByRole('button', { name: 'Light Mode' })).toHaveAttribute('title', 'Switch to light mode');
    expect(screen.getByRole('button', { name: 'Outbox' })).toHaveAttribute('data-tour-id', 'header-outbox');
    expect(screen.getByRole('button', { name: 'Settings' })).toHaveAttribute('data-tour-id', 'header-settings');
    expect(screen.getByAltText('Quorvel')).toHaveAttribute('src', '/logo.png');
  });
});
