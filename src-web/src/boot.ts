import { createApp, type Component } from 'vue'
import { createTextTables } from './i18n'
import { loadLocale } from './storage'
import './styles/tokens.css'
import './styles/base.css'

// Starts one page: its language from storage, the text tables, the root component on its
// mount element. Returns the text tables so that the settings view can switch the language.
export function bootPage(root: Component, selector: string) {
  const i18n = createTextTables(loadLocale())
  const app = createApp(root)
  app.config.errorHandler = (error, _instance, info) => console.error(`Unhandled error (${info}):`, error)
  app.use(i18n)
  app.mount(selector)
  return i18n
}
