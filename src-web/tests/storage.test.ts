import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  defaultSettings,
  loadLocale,
  loadSettings,
  mergeSettings,
  mergeStoredSettings,
  saveLocale,
  saveSettings,
} from '../src/storage'

beforeEach(() => localStorage.clear())
afterEach(() => {
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('locale', () => {
  it.each([
    [null, 'zh-CN'],
    ['en-US', 'en-US'],
    ['zh-CN', 'zh-CN'],
    ['fr-FR', 'zh-CN'],
    ['', 'zh-CN'],
  ])('stored %s starts the page in %s', (stored, locale) => {
    if (stored !== null) localStorage.setItem('locale', stored)
    expect(loadLocale()).toBe(locale)
  })

  it('keeps what was saved', () => {
    saveLocale('en-US')
    expect(localStorage.getItem('locale')).toBe('en-US')
    expect(loadLocale()).toBe('en-US')
  })

  it('starts in Chinese when storage cannot be read', () => {
    vi.stubGlobal('localStorage', {
      getItem() {
        throw new Error('storage disabled')
      },
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(loadLocale()).toBe('zh-CN')
    expect(errors).toHaveBeenCalled()
  })
})

describe('settings', () => {
  it('are the defaults when nothing is stored', () => {
    expect(loadSettings()).toEqual({
      language: 'zh-CN',
      autoRefresh: true,
      refreshInterval: 5000,
      confirmKill: true,
      notifyOnKill: true,
      launchAtLogin: false,
      networkTimeout: 'default',
    })
  })

  it('merge stored members over the defaults and drop what does not fit', () => {
    expect(
      mergeSettings({
        language: 'en-US',
        confirmKill: false,
        refreshInterval: '3000',
        autoRefresh: 'yes',
        launchAtLogin: true,
        extra: 1,
      }),
    ).toEqual({ ...defaultSettings, language: 'en-US', confirmKill: false, launchAtLogin: true })
    expect(mergeSettings({ language: 'de-DE', refreshInterval: null })).toEqual(defaultSettings)
    for (const stored of [null, 42, 'text', ['en-US'], true]) expect(mergeSettings(stored)).toEqual(defaultSettings)
  })

  it('fall back to the defaults when the stored text is not JSON', () => {
    localStorage.setItem('settings', '{broken')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(loadSettings()).toEqual(defaultSettings)
    expect(errors).toHaveBeenCalled()
  })

  it('are stored whole and read back', () => {
    const changed = { ...defaultSettings, notifyOnKill: false, networkTimeout: '30s' }
    saveSettings(changed)
    expect(JSON.parse(localStorage.getItem('settings')!)).toEqual(changed)
    expect(loadSettings()).toEqual(changed)
  })

  it('never hand out the shared defaults for editing', () => {
    const settings = loadSettings()
    settings.confirmKill = false
    expect(loadSettings().confirmKill).toBe(true)
  })
})

describe('the stored settings record', () => {
  it('keeps members this page does not know and takes the defaults for missing ones', () => {
    localStorage.setItem('settings', JSON.stringify({ language: 'en-US', theme: 'dark', sound: { on: true } }))
    const settings = loadSettings()
    expect(settings).toEqual({ ...defaultSettings, language: 'en-US', theme: 'dark', sound: { on: true } })
    saveSettings({ ...settings, launchAtLogin: true })
    expect(JSON.parse(localStorage.getItem('settings')!)).toEqual({
      ...defaultSettings,
      language: 'en-US',
      launchAtLogin: true,
      theme: 'dark',
      sound: { on: true },
    })
  })

  it('lets a known member of the wrong type fall back to its default rather than survive as an extra', () => {
    expect(mergeStoredSettings({ confirmKill: 'no', extra: 1 })).toEqual({ ...defaultSettings, extra: 1 })
    expect(mergeStoredSettings(['x'])).toEqual(defaultSettings)
  })
})
