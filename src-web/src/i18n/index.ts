import { createI18n } from 'vue-i18n'
import type { MessageCompiler, MessageContext } from 'vue-i18n'
import enUS from './en-US'
import zhCN from './zh-CN'

export type { TextKey } from './zh-CN'

export const locales = ['zh-CN', 'en-US'] as const
export type Locale = (typeof locales)[number]
export const defaultLocale: Locale = 'zh-CN'
export const fallbackLocale: Locale = 'en-US'

export function isLocale(value: unknown): value is Locale {
  return typeof value === 'string' && (locales as readonly string[]).includes(value)
}

// The tables hold plain texts whose only syntax is a named placeholder in braces, so this small
// compiler stands in for the library's full message compiler and keeps it out of the bundle.
const compilePlaceholders: MessageCompiler = (source) => {
  const text = typeof source === 'string' ? source : ''
  return (ctx: MessageContext) =>
    text.replace(/\{(\w+)\}/g, (whole, name: string) => {
      const value = ctx.named(name)
      return value === undefined || value === null ? whole : String(value)
    })
}

export function createTextTables(locale: Locale) {
  return createI18n({
    legacy: false,
    locale,
    fallbackLocale,
    messageCompiler: compilePlaceholders,
    messages: { 'zh-CN': zhCN, 'en-US': enUS },
  })
}
