// Every view and dialog of the main window at the window's smallest useful size and at its
// default size, in both languages: nothing needs sideways scrolling, the summary cards keep
// their words whole, closed selects show their longest choice whole, dialogs fit the window
// (scrolling inside themselves), and axe finds nothing critical or serious. Each screen is also
// kept as a screenshot to look at.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { seriousFindings } from './axeAudit'
import { launchChromium, Listener, screenshot, Velmora } from './harness'
import { openMainWindow, patience, portRow, searchPortRow, type Language } from './mainWindowPage'
import { ManifestServer, ServiceHome } from './servicePeers'

let home: ServiceHome
let velmora: Velmora
let browser: Browser
let manifest: ManifestServer
let listener: Listener
let categoryId: string

beforeAll(async () => {
  home = new ServiceHome()
  manifest = await ManifestServer.start({
    version: '9.9.0',
    published_at: '2026-12-01',
    notes: 'Faster scans.',
    download_page: 'releases.html',
  })
  home.extraEnv.VELMORA_UPDATE_URL = manifest.url
  velmora = await Velmora.start(home)
  browser = await launchChromium()
  listener = await Listener.start()
  // A category that holds the helper's port, and a kill in the history.
  categoryId = await velmora.invoke('create_category', { request: { name: 'Audit', color: '#10b981', icon: null } })
  await velmora.invoke('add_port_to_category', { categoryId, port: listener.port })
  const ended = await Listener.start()
  await velmora.invoke('kill_port', { port: ended.port, force: false })
  await ended.stop()
})

afterAll(async () => {
  await browser?.close()
  await velmora?.quit()
  await listener?.stop()
  await manifest?.stop()
  home?.remove()
})

// How a screen is reached from a freshly loaded main window, and which element shows it is there.
interface Screen {
  name: string
  open: (page: Page) => Promise<void>
  dialog?: boolean
}

const nav = (view: string) => async (page: Page) => {
  await page.locator(`[data-view="${view}"]`).click()
}
const helperRow = (page: Page) => portRow(page, listener.port)
const inDashboard = (then: (page: Page) => Promise<void>) => async (page: Page) => {
  await searchPortRow(page, listener.port)
  await then(page)
}

const SCREENS: Screen[] = [
  // The pointer over the helper's row shows its actions, which must then be in sight.
  { name: 'dashboard', open: inDashboard((page) => helperRow(page).hover()) },
  {
    name: 'dashboard-cards',
    open: async (page) => {
      await page.locator('[data-testid="view-card"]').click()
      await page.locator(`.port-card[data-port="${listener.port}"]`).waitFor(patience)
    },
  },
  { name: 'favorites', open: nav('favorites') },
  {
    name: 'category',
    open: async (page) => {
      await page.locator(`[data-category="${categoryId}"]`).click()
      await helperRow(page).waitFor(patience)
    },
  },
  {
    name: 'processTree',
    open: async (page) => {
      await nav('processTree')(page)
      await page.locator('[data-testid="tree-name"]').first().waitFor(patience)
    },
  },
  { name: 'monitor', open: nav('monitor') },
  { name: 'webhook', open: nav('webhook') },
  {
    name: 'daemon',
    open: async (page) => {
      await nav('daemon')(page)
      await page.locator('[data-testid="daemon-view"]').waitFor()
    },
  },
  {
    name: 'history',
    open: async (page) => {
      await nav('history')(page)
      await page.locator('[data-testid="history-status"]').first().waitFor(patience)
    },
  },
  {
    name: 'settings',
    open: async (page) => {
      await nav('settings')(page)
      await page.locator(`[data-testid="category-edit"]`).first().waitFor(patience)
    },
  },
  { name: 'filter-dialog', dialog: true, open: inDashboard((page) => page.locator('[data-testid="open-filter"]').click()) },
  {
    name: 'category-picker',
    dialog: true,
    open: inDashboard((page) => helperRow(page).locator('[data-testid="category-tag"]').click()),
  },
  {
    name: 'port-detail',
    dialog: true,
    open: inDashboard(async (page) => {
      await helperRow(page).hover()
      await helperRow(page).locator('[data-testid="detail"]').click()
    }),
  },
  {
    name: 'rule-dialog',
    dialog: true,
    open: async (page) => {
      await nav('monitor')(page)
      await page.locator('[data-testid="monitor-add"]').click()
    },
  },
  {
    name: 'clear-history-dialog',
    dialog: true,
    open: async (page) => {
      await SCREENS.find((screen) => screen.name === 'history')!.open(page)
      await page.locator('[data-testid="clear-history"]').click()
    },
  },
  {
    name: 'category-dialog',
    dialog: true,
    open: async (page) => {
      await SCREENS.find((screen) => screen.name === 'settings')!.open(page)
      await page.locator('[data-testid="category-add"]').click()
    },
  },
  {
    name: 'category-delete-dialog',
    dialog: true,
    open: async (page) => {
      await SCREENS.find((screen) => screen.name === 'settings')!.open(page)
      await page.locator('[data-testid="category-delete"]').first().click()
    },
  },
  {
    name: 'update-dialog',
    dialog: true,
    open: async (page) => {
      await SCREENS.find((screen) => screen.name === 'settings')!.open(page)
      await page.locator('[data-testid="check-update"]').click()
      await page.locator('[data-testid="update-latest"]').waitFor(patience)
    },
  },
]

// What the page itself says is wrong with its layout, one text per fault.
function layoutFaults(): string[] {
  const faults: string[] = []
  const width = window.innerWidth
  const height = window.innerHeight
  const area = document.querySelector('.content-area')
  if (area && area.scrollWidth > area.clientWidth + 1)
    faults.push(`the content scrolls sideways by ${area.scrollWidth - area.clientWidth}px`)

  // A control is cut off when it reaches past the window or past a box that clips it. Inside a
  // box that scrolls sideways (a wide table) a control is reached by scrolling that box, except
  // a row's actions, which must stay in sight.
  const controls = document.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href]')
  for (const control of controls) {
    const box = control.getBoundingClientRect()
    if (box.width === 0 || getComputedStyle(control).visibility === 'hidden') continue
    const action = control.matches('[data-testid="kill"], [data-testid="detail"]')
    let right = width
    let left = 0
    let reachable = false
    // Up to the first box placed against the window (a dialog's backdrop): the boxes around it
    // do not clip it.
    for (let up = control.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up)
      if (style.overflowX !== 'visible') {
        if (['auto', 'scroll'].includes(style.overflowX) && up.scrollWidth > up.clientWidth && !action) reachable = true
        const clip = up.getBoundingClientRect()
        right = Math.min(right, clip.right)
        left = Math.max(left, clip.left)
      }
      if (style.position === 'fixed') break
    }
    if (!reachable && (box.right > right + 1 || box.left < left - 1)) {
      const label = control.getAttribute('data-testid') ?? control.getAttribute('title') ?? control.textContent?.trim().slice(0, 20)
      const where = `${Math.round(box.left)}..${Math.round(box.right)} in ${Math.round(left)}..${Math.round(right)}`
      faults.push(`${control.tagName.toLowerCase()} "${label}" is cut off at the side (${where})`)
    }
  }

  // Text in the summary cards stays on one line: a wrap would split "405.4 MB" or "今日".
  for (const card of document.querySelectorAll('.summary-card')) {
    const walker = document.createTreeWalker(card, NodeFilter.SHOW_TEXT)
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent?.trim()) continue
      const range = document.createRange()
      range.selectNodeContents(node)
      const tops = new Set(Array.from(range.getClientRects(), (rect) => Math.round(rect.top)))
      if (tops.size > 1) faults.push(`"${node.textContent.trim()}" wraps in a summary card`)
    }
  }

  // A closed select shows its choice whole: it is at least as wide as the browser makes it when
  // it may size itself to its longest choice (text, padding and arrow), in the language shown.
  for (const select of document.querySelectorAll<HTMLSelectElement>('select')) {
    if (select.getClientRects().length === 0 || !select.parentElement) continue
    const free = select.cloneNode(true) as HTMLSelectElement
    free.style.cssText = 'position: absolute; visibility: hidden; width: auto; min-width: 0; max-width: none'
    select.parentElement.appendChild(free)
    const needed = free.getBoundingClientRect().width
    free.remove()
    const width = select.getBoundingClientRect().width
    if (width + 0.5 < needed) {
      const longest = Array.from(select.options, (option) => option.text).reduce((a, b) => (b.length > a.length ? b : a), '')
      faults.push(`select "${select.dataset.testid}" is ${Math.round(width)}px wide, "${longest}" needs ${Math.round(needed)}px`)
    }
  }

  for (const dialog of document.querySelectorAll<HTMLElement>('[role="dialog"]')) {
    const box = dialog.getBoundingClientRect()
    if (box.top < 0 || box.left < 0 || box.bottom > height + 1 || box.right > width + 1) {
      faults.push(`the dialog reaches past the window (${Math.round(box.width)}x${Math.round(box.height)} in ${width}x${height})`)
    }
    const scrolls = ['auto', 'scroll'].includes(getComputedStyle(dialog).overflowY)
    if (dialog.scrollHeight > dialog.clientHeight + 1 && !scrolls) faults.push('the dialog is taller than its box and does not scroll')
  }
  return faults
}

// The smallest useful size, and the default one, at which axe looks too.
const SIZES = [
  { width: 800, height: 600, audit: false },
  { width: 1024, height: 768, audit: true },
]

describe.each(['zh-CN', 'en-US'] as const)('the main window in %s', (language: Language) => {
  it.each(SIZES)('fits $width x $height on every view and dialog (axe looking: $audit)', async (size) => {
    const context = await browser.newContext()
    const { page, errors } = await openMainWindow(context, velmora.address(), language)
    await page.setViewportSize({ width: size.width, height: size.height })
    const faults: string[] = []
    for (const screen of SCREENS) {
      await page.reload()
      await page.locator('.app-layout').waitFor()
      await screen.open(page)
      if (screen.dialog) await page.locator('[role="dialog"]').waitFor()
      // The clock and the charts move on; the layout is what is looked at.
      await page.waitForTimeout(100)
      await screenshot(page, `small-${screen.name}-${size.width}x${size.height}-${language}`)
      for (const fault of await page.evaluate(layoutFaults)) faults.push(`${screen.name}: ${fault}`)
      if (size.audit) for (const finding of await seriousFindings(page)) faults.push(`${screen.name}: ${finding}`)
      if (screen.dialog) {
        await page.keyboard.press('Escape')
        await page.locator('[role="dialog"]').waitFor({ state: 'detached' })
      }
    }
    expect(faults).toEqual([])
    expect(errors).toEqual([])
    await context.close()
  })
})
