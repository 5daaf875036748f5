import { fileURLToPath, URL } from 'node:url'
import vue from '@vitejs/plugin-vue'
import { defineConfig } from 'vitest/config'

const page = (name: string) => fileURLToPath(new URL(name, import.meta.url))

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: {
      // The runtime build leaves out the library's message compiler; src/i18n brings its own.
      'vue-i18n': 'vue-i18n/dist/vue-i18n.runtime.esm-bundler.js',
    },
  },
  define: {
    __VUE_OPTIONS_API__: false,
    __VUE_PROD_DEVTOOLS__: false,
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: false,
    __VUE_I18N_FULL_INSTALL__: false,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: true,
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell answers requests from its own table, so a build that still refers to a file it
    // did not write must fail here rather than at run time.
    assetsInlineLimit: 0,
    // Both shells' web views load module preloads natively.
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: { main: page('index.html'), popover: page('popover.html') },
      output: {
        // Everything but the pages' own folders (the framework, the bridge, the text tables, the
        // boot, the shared styles and helpers) is one chunk with one stylesheet that both load.
        manualChunks: (id) => (/\/src\/(main|popover)\/|\.html($|\?)/.test(id) ? undefined : 'shared'),
      },
    },
  },
  server: { host: '127.0.0.1', port: 5173, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    exclude: ['tests/e2e/**'],
  },
})
