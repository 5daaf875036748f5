// The tray popover under axe against the real velmora, in both languages, with rows (one of
// them a favourite, so that its star is there too) and with its empty state: nothing critical
// or serious, apart from the dim PID text's contrast as the popover's own colours give it.
import { beforeAll, describe, expect, it } from 'vitest'
import { seriousFindings } from './axeAudit'
import { Listener, openPage, popoverSize, screenshot } from './harness'
import { MainWindowSuite, patience, type Language } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener

beforeAll(async () => {
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
  await suite.velmora.invoke('toggle_favorite', { port: helper.port })
})

describe.each(['zh-CN', 'en-US'] as const)('the popover in %s', (language: Language) => {
  it('has no critical or serious finding with rows and when empty', async () => {
    const context = await suite.browser.newContext()
    const { page, errors } = await openPage(context, suite.velmora.address('popover'), popoverSize)
    await page.evaluate((locale) => localStorage.setItem('locale', locale), language)
    await page.reload()
    await page.locator(`.port-row:has(.port-badge:text-is(":${helper.port}")) .star`).waitFor(patience)
    const findings = (await seriousFindings(page)).map((finding) => `rows: ${finding}`)
    await screenshot(page, `popover-audit-rows-${language}`)

    await page.locator('.search-input').fill('no such process')
    await page.locator('.empty').waitFor()
    for (const finding of await seriousFindings(page)) findings.push(`empty: ${finding}`)
    await screenshot(page, `popover-audit-empty-${language}`)
    expect(findings).toEqual([])
    expect(errors).toEqual([])
    await context.close()
  })
})
