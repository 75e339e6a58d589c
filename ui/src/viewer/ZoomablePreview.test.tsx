import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { advance } from '../test/helpers';
import { ZOOM_CENTRE_DELAY_MS, ZoomablePreview } from './ZoomablePreview';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function renderPreview(maxZoomedHeight?: number) {
  render(
    <ZoomablePreview maxZoomedHeight={maxZoomedHeight}>
      <img alt="page" />
    </ZoomablePreview>,
  );
  const frame = screen.getByTestId('zoom-frame');
  // jsdom does no layout: give the frame a content twice as wide as its view.
  Object.defineProperty(frame, 'scrollWidth', { configurable: true, value: 800 });
  Object.defineProperty(frame, 'clientWidth', { configurable: true, value: 400 });
  return { frame, content: screen.getByTestId('zoom-content') };
}

describe('ZoomablePreview', () => {
  it.each([
    { given: undefined, limit: '400px' },
    { given: 500, limit: '500px' },
  ])('zooms to 200 % within $limit and centres the view once the zoom has played', async ({ given, limit }) => {
    const { frame, content } = renderPreview(given);
    fireEvent.click(screen.getByRole('button', { name: 'Zoom in (200%)' }));

    expect(content.style.transform).toBe('scale(2)');
    expect(frame.style.maxHeight).toBe(limit);
    expect(screen.getByRole('button', { name: 'Zoom out' })).toBeInTheDocument();
    await advance(ZOOM_CENTRE_DELAY_MS - 1);
    expect(frame.scrollLeft).toBe(0);
    await advance(1);
    expect(frame.scrollLeft).toBe(200);
  });

  it('drags the zoomed view opposite to the pointer and returns to the top left on zoom out', async () => {
    const { frame, content } = renderPreview();
    fireEvent.click(screen.getByRole('button', { name: 'Zoom in (200%)' }));
    await advance(ZOOM_CENTRE_DELAY_MS);

    frame.scrollTop = 100;
    expect(fireEvent.mouseDown(frame, { clientX: 50, clientY: 50 })).toBe(false); // default suppressed
    fireEvent.mouseMove(frame, { clientX: 20, clientY: 40 });
    expect([frame.scrollLeft, frame.scrollTop]).toEqual([230, 110]);
    fireEvent.mouseUp(frame);
    fireEvent.mouseMove(frame, { clientX: 0, clientY: 0 });
    expect([frame.scrollLeft, frame.scrollTop]).toEqual([230, 110]);

    fireEvent.click(screen.getByRole('button', { name: 'Zoom out' }));
    expect(content.style.transform).toBe('scale(1)');
    expect([frame.scrollLeft, frame.scrollTop]).toEqual([0, 0]);
  });

  it('ignores presses and drags while not zoomed', () => {
    const { frame } = renderPreview();
    expect(fireEvent.mouseDown(frame, { clientX: 50, clientY: 50 })).toBe(true);
    fireEvent.mouseMove(frame, { clientX: 0, clientY: 0 });
    expect([frame.scrollLeft, frame.scrollTop]).toEqual([0, 0]);
  });
});
