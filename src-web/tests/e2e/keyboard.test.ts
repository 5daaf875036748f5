// The popover and the main window from the keyboard alone, against the real velmora with a real
// listening helper: every control that takes the focus can be seen and is marked, a row opens
// with Enter, and a dialog keeps the focus until Escape gives it back.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Locator, Page } from 'playwright-core'
import { Listener, openPage, popoverSize, screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience, portRow, stillRunning } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener

beforeAll(async () => {
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
})

// What a person sees of the focused element: its opacity through all its ancestors, and
// whether it carries a focus ring.
async function focusedLook(page: Page): Promise<{ label: string; opacity: number; ring: boolean }> {
  return page.evaluate(() => {
    const focused = document.activeElement as HTMLElement
    let opacity = 1
    for (let up: HTMLElement | null = focused; up; up = up.parentElement) opacity *= Number(getComputedStyle(up).opacity)
    const style = getComputedStyle(focused)
    return {
      label: focused.getAttribute('aria-label') ?? focused.textContent?.trim() ?? focused.tagName,
      opacity,
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
    }
  })
}

const isFocused = (locator: Locator) => locator.evaluate((element) => element === document.activeElement)

describe('the popover from the keyboard', () => {
  let popover: WatchedPage
  let main: WatchedPage

  beforeAll(async () => {
    const context = await suite.browser.newContext()
    main = await openMainWindow(context, suite.velmora.address(), 'en-US')
    popover = await openPage(context, `${suite.velmora.origin}/popover`, popoverSize)
  })

  afterAll(() => popover.page.context().close())

  it("shows and marks each control of a row as the keys reach it, and opens the row's detail with Enter", async () => {
    const { page } = popover
    const search = page.locator('.search-input')
    await search.fill(String(helper.port))
    const row = page.locator('.port-row', { has: page.locator('.port-badge', { hasText: new RegExp(`^:${helper.port}$`) }) })
    await row.waitFor(patience)
    await suite.velmora.invoke('toggle_favorite', { port: helper.port })
    await row.locator('.star').waitFor(patience)
    await page.mouse.move(0, 0)

    // Name, star, kill: Tab reaches the row's name, the arrows the others; the name opens, the
    // other two carry their names for a screen reader.
    const seen = []
    for (const key of ['Tab', 'ArrowRight', 'ArrowRight']) {
      await page.keyboard.press(key)
      seen.push(await focusedLook(page))
    }
    await screenshot(page, 'popover-kill-focused')
    expect(seen.map((look) => look.label)).toEqual([expect.any(String), 'Remove from Favorites', 'Kill Process'])
    expect(seen.every((look) => look.opacity === 1 && look.ring)).toBe(true)
    expect(await isFocused(row.locator('.kill'))).toBe(true)

    await page.keyboard.press('ArrowLeft')
    await page.keyboard.press('ArrowLeft')
    expect(await isFocused(row.locator('.process-name'))).toBe(true)
    const hidden = page.waitForResponse((r) => r.url().endsWith('/bridge/window/popover/hide'))
    await page.keyboard.press('Enter')
    expect((await hidden).status()).toBe(200)
    const detail = main.page.locator('[role="dialog"]')
    await detail.waitFor(patience)
    expect(await detail.locator('[data-testid="detail-port"]').textContent()).toContain(`:${helper.port}`)
    // Opening the detail ended nothing.
    expect(await stillRunning(helper.exited)).toBe(true)
    expect([...popover.errors, ...main.errors]).toEqual([])
  })
})

describe('the main window from the keyboard', () => {
  it("shows a row's actions while they hold the focus, and a dialog keeps the focus until Escape", async () => {
    const { page, errors } = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), 'zh-CN')
    const row = portRow(page, helper.port)
    await row.waitFor(patience)
    await page.mouse.move(0, 0)
    await row.locator('[data-testid="category-tag"]').focus()
    const detailButton = row.locator('[data-testid="detail"]')
    for (let stop = 0; stop < 5 && !(await isFocused(detailButton)); stop++) await page.keyboard.press('Tab')
    expect(await isFocused(detailButton)).toBe(true)
    expect(await focusedLook(page)).toMatchObject({ opacity: 1, ring: true })
    await page.keyboard.press('Tab')
    expect(await isFocused(row.locator('[data-testid="kill"]'))).toBe(true)
    expect(await focusedLook(page)).toMatchObject({ opacity: 1, ring: true })
    await screenshot(page, 'main-row-kill-focused')

    await page.keyboard.press('Shift+Tab')
    await page.keyboard.press('Enter')
    const dialog = page.locator('[role="dialog"]')
    await dialog.waitFor()
    expect(await dialog.getAttribute('aria-modal')).toBe('true')
    expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true)
    // More Tabs than the dialog has controls: the focus goes round inside it.
    for (let stop = 0; stop < 8; stop++) {
      await page.keyboard.press('Tab')
      expect(await dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true)
    }
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expect(await isFocused(detailButton)).toBe(true)

    // The filter dialog starts in its first field and hands the focus back to its button.
    const filterButton = page.locator('[data-testid="open-filter"]')
    await filterButton.focus()
    await page.keyboard.press('Enter')
    await dialog.waitFor()
    expect(await isFocused(page.locator('[data-testid="min-port"]'))).toBe(true)
    await page.keyboard.press('Escape')
    await dialog.waitFor({ state: 'detached' })
    expect(await isFocused(filterButton)).toBe(true)
    expect(await stillRunning(helper.exited)).toBe(true)
    expect(errors).toEqual([])
    await page.context().close()
  })
})
