// The front end's linter: the recommended rules of ESLint, typescript-eslint and the Vue plugin,
// and a few more that find real faults. Layout is Prettier's business, so every rule that would
// argue with it is off.
import js from '@eslint/js'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import { defineConfig, globalIgnores } from 'eslint/config'
import tseslint from 'typescript-eslint'

export default defineConfig([
  globalIgnores(['dist/', 'node_modules/']),
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    files: ['**/*.ts', '**/*.vue'],
    rules: {
      // The type check already rejects undeclared names, and knows the page's and Node's globals.
      'no-undef': 'off',
    },
  },
  {
    rules: {
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'array-callback-return': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unmodified-loop-condition': 'error',
      'vue/no-undef-components': 'error',
      'vue/no-unused-emit-declarations': 'error',
      'vue/no-unused-properties': 'error',
      'vue/no-unused-refs': 'error',
    },
  },
  {
    // The process icon draws the classifier's own constants, never a process's text. (A comment
    // in its template would become a second root node.)
    files: ['src/shared/ProcessIcon.vue'],
    rules: { 'vue/no-v-html': 'off' },
  },
  prettier,
])
