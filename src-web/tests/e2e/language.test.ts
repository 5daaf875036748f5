// The language of both pages comes from storage at boot, and storage outlives a restart.
import { afterAll, beforeAll, expect, it } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchChromium, openPage, popoverSize, screenshot, TempHome, Velmora } from './harness'

let home: TempHome
let browser: Browser

beforeAll(async () => {
  home = new TempHome()
  browser = await launchChromium()
})

afterAll(async () => {
  await browser?.close()
  home?.remove()
})

const placeholder = async (page: import('playwright-core').Page) => page.locator('.search-input').getAttribute('placeholder')

it('starts both pages in Chinese, and in English after English is stored and velmora restarts', async () => {
  const context = await browser.newContext()
  const first = await Velmora.start(home)
  const main = await openPage(context, first.address())
  const popover = await openPage(context, `${first.origin}/popover`, popoverSize)
  expect(await placeholder(popover.page)).toBe('快速查找端口、PID...')
  await main.page.locator('#app', { hasText: '活跃端口' }).waitFor()

  // What the settings view stores when English is chosen.
  await main.page.evaluate(() => localStorage.setItem('locale', 'en-US'))
  // The open popover keeps the language it started with.
  expect(await placeholder(popover.page)).toBe('快速查找端口、PID...')
  expect([...main.errors, ...popover.errors]).toEqual([])
  await main.page.close()
  await popover.page.close()
  expect((await first.quit()).code).toBe(0)

  // The same port keeps the pages' origin, and with it their storage.
  const second = await Velmora.start(home, first.port)
  try {
    const mainAgain = await openPage(context, second.address())
    const popoverAgain = await openPage(context, `${second.origin}/popover`, popoverSize)
    expect(await placeholder(popoverAgain.page)).toBe('Quick search port, PID...')
    expect(await popoverAgain.page.locator('.footer').textContent()).toContain('Preferences')
    await mainAgain.page.locator('#app', { hasText: 'Active Ports' }).waitFor()
    await screenshot(popoverAgain.page, 'popover-english')
    expect([...mainAgain.errors, ...popoverAgain.errors]).toEqual([])
  } finally {
    await second.quit()
  }
})
