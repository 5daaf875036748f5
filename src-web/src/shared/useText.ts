import { useI18n } from 'vue-i18n'
import type { TextKey } from '../i18n'

// The views' text lookup: the library's, with the key held to the tables' key set, so that a
// misspelt key fails the type check instead of showing itself on the page.
export function useText(): { t: (key: TextKey, named?: Record<string, unknown>) => string } {
  const { t } = useI18n()
  return { t: (key, named) => (named ? t(key, named) : t(key)) }
}
