/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { readFileSync } from 'node:fs';

// The program, its sidecar, the page and the package carry one version, CMake's: scripts/package.sh
// hands the configured one over in QUORVEL_VERSION; a build of its own takes the project's.
function quorvelVersion(): string {
  const given = process.env.QUORVEL_VERSION;
  if (given) {
    if (!/^\d+\.\d+\.\d+$/.test(given)) throw new Error(`QUORVEL_VERSION is no major.minor.patch: ${given}`);
    return given;
  }
  const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
  const found = /^project\(quorvel VERSION ([0-9.]+)[ )]/m.exec(cmake);
  if (!found) throw new Error('../CMakeLists.txt names no "project(quorvel VERSION x.y.z"');
  return found[1];
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: { __QUORVEL_VERSION__: JSON.stringify(quorvelVersion()) },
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
