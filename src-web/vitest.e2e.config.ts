import { defineConfig } from 'vitest/config'

// The Chromium suite: Node drives the real velmora and Chromium, one file at a time, since each
// file starts its own velmora and browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.test.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
})
