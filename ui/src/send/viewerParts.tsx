// Stand-ins until the viewer's renderer lands.
import type { ReactNode } from 'react';

export async function renderPdfToImages(
  source: Uint8Array | Blob,
  maxPages = 50,
): Promise<{ pages: string[]; totalPages: number }> {
  void source;
  void maxPages;
  throw new Error('PDF preview unavailable');
}

export function ZoomablePreview({ children }: { children: ReactNode; maxZoomedHeight?: number }) {
  return <div>{children}</div>;
}
