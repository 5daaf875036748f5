import { describe, expect, it } from 'vitest'
import { createTextTables } from '../src/i18n'
import enUS from '../src/i18n/en-US'
import zhCN from '../src/i18n/zh-CN'

describe('text tables', () => {
  it('hold the same 238 keys, each with a non-empty text in lower camel case', () => {
    expect(Object.keys(zhCN)).toHaveLength(238)
    expect(Object.keys(enUS).sort()).toEqual(Object.keys(zhCN).sort())
    for (const table of [zhCN, enUS]) {
      for (const [key, text] of Object.entries(table)) {
        expect(key).toMatch(/^[a-z][A-Za-z0-9]*$/)
        expect(text.trim(), key).not.toBe('')
      }
    }
  })

  it('carry one placeholder only, in noIdlePortsDesc', () => {
    const withBraces = (table: Record<string, string>) => Object.keys(table).filter((k) => /[{}]/.test(table[k]))
    expect(withBraces(zhCN)).toEqual(['noIdlePortsDesc'])
    expect(withBraces(enUS)).toEqual(['noIdlePortsDesc'])
  })
})

describe('lookup', () => {
  it.each([
    ['zh-CN', '将显示空闲超过「有效超时」的端口（默认 300 秒；当前未达到条件）'],
    ['en-US', 'Ports idle longer than their effective timeout will appear here (default 300 seconds; none meet the condition yet)'],
  ] as const)('fills the threshold in %s', (locale, text) => {
    const { t } = createTextTables(locale).global
    expect(t('noIdlePortsDesc', { threshold: 300 })).toBe(text)
  })

  it('answers every key from the current table itself', () => {
    const { t } = createTextTables('zh-CN').global
    for (const [key, text] of Object.entries(zhCN)) {
      if (key !== 'noIdlePortsDesc') expect(t(key)).toBe(text)
    }
  })

  it('falls back to English, then to the key, or to the text a view gives beside it', () => {
    const i18n = createTextTables('zh-CN')
    i18n.global.mergeLocaleMessage('en-US', { onlyInEnglish: 'English only' })
    const { t } = i18n.global
    expect(t('onlyInEnglish')).toBe('English only')
    expect(t('addParam')).toBe('addParam')
    expect(t('requestPreview', '请求预览')).toBe('请求预览')
  })

  it('switches language at run time', () => {
    const { global } = createTextTables('zh-CN')
    expect(global.t('quit')).toBe('退出')
    global.locale.value = 'en-US'
    expect(global.t('quit')).toBe('Quit')
  })
})
