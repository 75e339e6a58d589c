import { act, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reject, type FakeAnswer } from '../native/fakeBridge';
import { advance, installBridge } from '../test/helpers';
import { NumberAssignmentsSection } from './NumberAssignmentsSection';

const LIST = {
  results: {
    '5552010100': { status: 'allowed', owner: 'THIS-PC' },
    '5552010101': { status: 'unregistered', owner: null },
    '15552010102': { status: 'allowed', owner: 'FRONT-DESK' },
  },
  version: 1,
  device_id: 'THIS-PC',
};

async function setup(answers: Record<string, FakeAnswer> = {}) {
  const bridge = installBridge({
    commands: {
      list_assignments: LIST,
      unregister_assignments: { results: {}, device_id: 'THIS-PC' },
      request_assignments: { response: { results: {}, device_id: 'THIS-PC' }, allowed: [] },
      ...answers,
    },
  });
  render(<NumberAssignmentsSection isConnected />);
  await advance(0);
  return bridge;
}

const row = (n: string) => screen.getByTestId(`assignment-${n}`);
const apply = () => screen.queryByRole('button', { name: 'Apply Changes' });

describe('NumberAssignmentsSection', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks for a connection first', () => {
    const bridge = installBridge();
    render(<NumberAssignmentsSection isConnected={false} />);
    expect(screen.getByText('Connect your account to manage fax retrieval.')).toBeInTheDocument();
    expect(bridge.calls).toEqual([]);
  });

  it('marks each number by its owner in display form', async () => {
    await setup();
    expect(within(row('5552010100')).getByText('(555) 201-0100')).toBeInTheDocument();
    expect(within(row('5552010100')).getByText('This Device')).toBeInTheDocument();
    expect(within(row('5552010101')).getByText('Available')).toBeInTheDocument();
    expect(within(row('15552010102')).getByText('(555) 201-0102')).toBeInTheDocument();
    expect(within(row('15552010102')).getByText('FRONT-DESK')).toBeInTheDocument();
    expect(within(row('5552010100')).getByRole('checkbox')).toBeChecked();
    expect(apply()).not.toBeInTheDocument();
  });

  it("never changes another device's number, and offers Apply for a claim or a release", async () => {
    await setup();
    const other = within(row('15552010102')).getByRole('checkbox');
    expect(other).toBeDisabled();
    act(() => row('15552010102').click());
    expect(other).not.toBeChecked();
    expect(apply()).not.toBeInTheDocument();
    act(() => row('5552010101').click());
    expect(within(row('5552010101')).queryByText('Available')).not.toBeInTheDocument();
    expect(apply()).toBeInTheDocument();
    act(() => row('5552010101').click());
    expect(apply()).not.toBeInTheDocument();
    act(() => row('5552010100').click());
    expect(apply()).toBeInTheDocument();
  });

  it('releases before it claims, and claims nothing when the release fails', async () => {
    const bridge = await setup({ unregister_assignments: { error: 'http 500: backend down' } });
    act(() => row('5552010100').click());
    act(() => row('5552010101').click());
    act(() => apply()!.click());
    await advance(0);
    expect(bridge.callsOf('unregister_assignments')).toEqual([{ numbers: ['5552010100'] }]);
    expect(bridge.callsOf('request_assignments')).toEqual([]);
    expect(screen.getByRole('alert')).toHaveTextContent('http 500: backend down');

    bridge.commands.unregister_assignments = { results: {}, device_id: 'THIS-PC' };
    act(() => apply()!.click());
    await advance(0);
    const order = bridge.calls.map((c) => c.name).filter((n) => n !== 'list_assignments');
    expect(order).toEqual(['unregister_assignments', 'unregister_assignments', 'request_assignments']);
    expect(bridge.callsOf('request_assignments')).toEqual([{ numbers: ['5552010101'] }]);
    expect(screen.getByRole('status')).toHaveTextContent('Vintrel assignments updated.');
  });

  it('names each denied number with its owner, and keeps the message after the reload', async () => {
    const bridge = await setup({
      request_assignments: {
        response: {
          results: {
            '5552010101': { status: 'denied', owner: 'BACK-OFFICE' },
            '15552010103': { status: 'allowed', owner: 'THIS-PC' },
          },
          device_id: 'THIS-PC',
        },
        allowed: ['15552010103'],
      },
    });
    act(() => row('5552010101').click());
    act(() => apply()!.click());
    await advance(0);
    expect(bridge.callsOf('list_assignments')).toHaveLength(2);
    expect(screen.getByRole('alert')).toHaveTextContent(
      /^Some numbers could not be claimed: \(555\) 201-0101 \(owned by BACK-OFFICE\)$/,
    );
  });

  it('shows a rejected load as its text and keeps the list', async () => {
    const bridge = await setup();
    bridge.commands.list_assignments = reject('no JWT token — authenticate first');
    act(() => screen.getByRole('button', { name: 'Refresh' }).click());
    await advance(0);
    expect(screen.getByRole('alert')).toHaveTextContent('no JWT token — authenticate first');
    expect(row('5552010100')).toBeInTheDocument();
  });
});
