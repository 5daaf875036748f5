import { defineConfig } from 'vitest/config'
import { patient } from './tests/e2e/patience'

// The Chromium suite: Node drives the real velmora and Chromium, one file at a time, since each
// file starts its own velmora and browser.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/e2e/**/*.test.ts'],
    fileParallelism: false,
    // Ending a velmora that does not answer its quit takes up to 30 s (the request's 15 s, then
    // 15 s before SIGKILL), and a file's clean-up may end one after closing its browser.
    testTimeout: patient(120_000),
    hookTimeout: patient(120_000),
  },
})
