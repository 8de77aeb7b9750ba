/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';

// The build makes exactly six files: index.html, one script bundle and one style sheet under
// assets/ (content-tagged names), and the three files of public/ copied as they are.
export default defineConfig({
  plugins: [react()],
  base: '/',
  // The bundle in plain ASCII (other characters written as escapes): the engine keeps a page's
  // script source in one byte a character only when every character fits, and two otherwise.
  esbuild: { charset: 'ascii' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
        inlineDynamicImports: true,
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    globals: true,
    // A bound, not a wait: a file's first test also pays for loading its modules, which takes
    // seconds on a machine busy with a parallel build.
    testTimeout: 30_000,
  },
});
