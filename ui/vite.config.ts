/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      output: {
        // The PDF library fetches its decoders by their own names from one folder.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.wasm')) ? 'assets/pdfjs/[name][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./src/test/setup.ts'],
    css: false,
    restoreMocks: true,
    // A few workers start faster than one per core on a machine busy with native builds.
    maxWorkers: 4,
  },
});
