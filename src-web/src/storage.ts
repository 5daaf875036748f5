import { defaultLocale, isLocale, type Locale } from './i18n'

// The browser storage of the pages: the chosen language under "locale", the settings view's
// record under "settings". Storage that cannot be read or written is reported and otherwise
// treated as empty, so a page still starts.

export interface Settings {
  language: Locale
  autoRefresh: boolean
  refreshInterval: number
  confirmKill: boolean
  notifyOnKill: boolean
  launchAtLogin: boolean
  networkTimeout: string
}

export const defaultSettings: Readonly<Settings> = Object.freeze({
  language: 'zh-CN',
  autoRefresh: true,
  refreshInterval: 5000,
  confirmKill: true,
  notifyOnKill: true,
  launchAtLogin: false,
  networkTimeout: 'default',
})

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch (error) {
    console.error(`Failed to read ${key} from storage:`, error)
    return null
  }
}

function write(key: string, value: string): void {
  try {
    localStorage.setItem(key, value)
  } catch (error) {
    console.error(`Failed to write ${key} to storage:`, error)
  }
}

// A stored language other than the two tables' names counts as none.
export function loadLocale(): Locale {
  const stored = read('locale')
  return isLocale(stored) ? stored : defaultLocale
}

export function saveLocale(locale: Locale): void {
  write('locale', locale)
}

// Each stored member replaces its default only when it has the default's type (and, for the
// language, names a table), so a hand-edited or older record cannot break the settings view.
export function mergeSettings(stored: unknown): Settings {
  const merged: Settings = { ...defaultSettings }
  if (typeof stored !== 'object' || stored === null || Array.isArray(stored)) return merged
  const record = stored as Record<string, unknown>
  for (const key of Object.keys(defaultSettings) as (keyof Settings)[]) {
    const value = record[key]
    if (typeof value !== typeof defaultSettings[key]) continue
    if (key === 'language' && !isLocale(value)) continue
    if (key === 'refreshInterval' && !Number.isFinite(value)) continue
    ;(merged as unknown as Record<string, unknown>)[key] = value
  }
  return merged
}

// The stored record as the settings view edits it: the known members merged as above, and the
// members this page does not know kept as they were, so that saving writes them back.
export type StoredSettings = Settings & Record<string, unknown>

export function mergeStoredSettings(stored: unknown): StoredSettings {
  const record = typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {}
  return { ...record, ...mergeSettings(stored) }
}

export function isSettingsStored(): boolean {
  return read('settings') !== null
}

export function loadSettings(): StoredSettings {
  const text = read('settings')
  if (text === null) return { ...defaultSettings }
  try {
    return mergeStoredSettings(JSON.parse(text))
  } catch (error) {
    console.error('Stored settings are not JSON; using the defaults:', error)
    return { ...defaultSettings }
  }
}

export function saveSettings(settings: StoredSettings): void {
  write('settings', JSON.stringify(settings))
}
