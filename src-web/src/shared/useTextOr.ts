import { useI18n } from 'vue-i18n'

// A text by key in the current language or the fallback one; `otherwise` when neither has it,
// without the warnings that looking up a missing key would log.
export function useTextOr(): (key: string, otherwise: string) => string {
  const { t, te } = useI18n()
  return (key, otherwise) => (te(key) || te(key, 'en-US') ? t(key) : otherwise)
}
