// The tray popover from the keyboard with 50 ports, against the real velmora (its list answered
// by the browser's request routing): the rows are one Tab stop, so Preferences and Quit are a
// few Tabs away; the arrows move between rows; Tab goes round inside the page and never leaves
// it (which would hide the window); Enter in the search field goes to the first row; and Esc
// hides the popover from wherever the focus is.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { openPage, popoverSize, screenshot, type WatchedPage } from './harness'
import { FakePortList } from './fakePortList'
import { MainWindowSuite, patience } from './mainWindowPage'

const ROWS = 50
const suite = MainWindowSuite.start()
// One answer, given every time, so the rows stay put while the keys move over them.
const answer = new FakePortList(ROWS).next()
const portOf = (index: number) => answer.ports[index].port
let popover: WatchedPage
let hides: number

beforeAll(async () => {
  const context = await suite.browser.newContext()
  await context.route(/\/bridge\/invoke\/list_ports$/, (route) => route.fulfill({ json: answer }))
  popover = await openPage(context, suite.velmora.address('popover'), popoverSize)
  popover.page.on('request', (request) => {
    if (request.url().endsWith('/bridge/window/popover/hide')) hides++
  })
  await popover.page
    .locator('.port-row')
    .nth(ROWS - 1)
    .waitFor(patience)
})

afterAll(() => popover.page.context().close())

beforeEach(async () => {
  await popover.page.locator('.search-input').fill('')
  await popover.page.locator('.search-input').focus()
  hides = 0
})

// What holds the focus: a row's control as ":PORT control", else the control's text or class.
const focusOf = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null
    if (!e || e === document.body) return 'nothing'
    const row = e.closest<HTMLElement>('[data-row-key]')
    if (row && e.dataset.control) return `${row.querySelector('.port-badge')?.textContent} ${e.dataset.control}`
    return e.textContent?.trim() || e.className
  })

const name = (index: number) => `:${portOf(index)} name`

async function keys(sequence: Array<[key: string, focus: string]>): Promise<void> {
  for (const [key, focus] of sequence) {
    await popover.page.keyboard.press(key)
    expect(await focusOf(popover.page), `${key} should reach ${focus}`).toBe(focus)
  }
}

describe('the popover from the keyboard with 50 ports', () => {
  it('reaches Preferences and Quit in two and three Tabs, and Tab goes round both ways', async () => {
    await keys([
      ['Tab', name(0)],
      ['Tab', '偏好设置'],
      ['Tab', '退出'],
      ['Tab', 'search-input'],
      ['Shift+Tab', '退出'],
      ['Shift+Tab', '偏好设置'],
      ['Shift+Tab', name(0)],
      ['Shift+Tab', 'search-input'],
    ])
    // Shift+Tab from the search field stays in the page: nothing hid the window.
    expect(hides).toBe(0)
    expect(await popover.page.evaluate(() => document.hasFocus())).toBe(true)
  })

  it('moves between rows with Up, Down, Home and End, and Tab comes back to the row it left', async () => {
    await keys([
      ['Tab', name(0)],
      ['ArrowUp', name(0)],
      ['ArrowDown', name(1)],
      ['ArrowDown', name(2)],
      ['End', name(ROWS - 1)],
      ['ArrowDown', name(ROWS - 1)],
      ['ArrowUp', name(ROWS - 2)],
      ['Home', name(0)],
      ['ArrowDown', name(1)],
      ['ArrowRight', `:${portOf(1)} kill`],
      ['ArrowDown', `:${portOf(2)} kill`],
      ['ArrowLeft', name(2)],
      ['ArrowLeft', name(2)],
      ['Tab', '偏好设置'],
      ['Shift+Tab', name(2)],
    ])
    // The row that has the focus is in sight in the scrolled list, with its kill button shown.
    await keys([['End', name(ROWS - 1)]])
    const last = popover.page.locator('.port-row').nth(ROWS - 1)
    expect(
      await last.evaluate((row) => row.getBoundingClientRect().bottom <= row.parentElement!.getBoundingClientRect().bottom + 1),
    ).toBe(true)
    await screenshot(popover.page, 'popover-keyboard-last-row')
    expect(hides).toBe(0)
  })

  it('goes from the search field to the first row shown with Enter', async () => {
    const search = popover.page.locator('.search-input')
    await search.fill(String(portOf(17)))
    await keys([['Enter', name(17)]])
    expect(await popover.page.locator('.port-row').count()).toBe(1)
    await search.fill('no process is named so')
    await keys([['Enter', 'search-input']])
    expect(await search.inputValue()).toBe('no process is named so')
  })

  it.each([
    ['the search field', [] as string[]],
    ['a row', ['Tab', 'End']],
    ["a row's kill button", ['Tab', 'ArrowRight', 'ArrowRight']],
    ['Preferences', ['Tab', 'Tab']],
    ['Quit', ['Shift+Tab']],
  ])('hides on Esc from %s, keeping the search text', async (_where, moves) => {
    const search = popover.page.locator('.search-input')
    await search.fill('node')
    for (const key of moves) await popover.page.keyboard.press(key)
    expect(await focusOf(popover.page)).not.toBe('nothing')
    const hidden = popover.page.waitForResponse((r) => r.url().endsWith('/bridge/window/popover/hide'))
    await popover.page.keyboard.press('Escape')
    expect((await hidden).status()).toBe(200)
    expect(hides).toBe(1)
    expect(await search.inputValue()).toBe('node')
  })

  it('wrote nothing to the console', () => {
    expect(popover.errors).toEqual([])
  })
})
