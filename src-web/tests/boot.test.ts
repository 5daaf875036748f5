import { defineComponent, h } from 'vue'
import { useI18n } from 'vue-i18n'
import { afterEach, beforeEach, expect, it } from 'vitest'
import { bootPage } from '../src/boot'

const Quit = defineComponent(() => {
  const { t } = useI18n()
  return () => h('span', t('quit'))
})

beforeEach(() => {
  localStorage.clear()
  document.body.innerHTML = '<div id="page"></div>'
})
afterEach(() => {
  document.body.innerHTML = ''
})

it.each([
  [null, '退出'],
  ['en-US', 'Quit'],
  ['zh-CN', '退出'],
  ['xx', '退出'],
])('with %j stored the page starts in the matching language', (stored, text) => {
  if (stored !== null) localStorage.setItem('locale', stored)
  const i18n = bootPage(Quit, '#page')
  expect(document.querySelector('#page')!.textContent).toBe(text)
  expect(i18n.global.fallbackLocale.value).toBe('en-US')
})
