// The dashboard with a thousand rows from a made-up list, updated as the page reloads it (every
// "port-update" of the real velmora and the page's own timer): rows that an update leaves alone
// are not touched in the page, and the page's long tasks over 20 s of updates are measured and
// written to the artefacts (figures only: how fast is for the benchmarks to judge). The table
// draws only the rows near sight; every row stays in reach by scrolling and by Tab.
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Page } from 'playwright-core'
import { artefacts, screenshot, type WatchedPage } from './harness'
import { FakePortList } from './fakePortList'
import { MainWindowSuite, openMainWindow, patience } from './mainWindowPage'

const ROWS = 1000
const MEASURED_MS = 20_000
// Until the memory histories are full (seven values), an update that brings other memory sizes
// adds a value to every port's history, and so to every row's line. Afterwards a row's line
// still moves for as long as a changed size is among its last seven values: two answers can
// make one value, so rows whose memory moved in the last fourteen answers may be drawn again.
const WARM_UP_UPDATES = 7
const LINE_REACH_ANSWERS = 14

const suite = MainWindowSuite.start()
const fake = new FakePortList(ROWS)
let context: BrowserContext
let main: WatchedPage

beforeAll(async () => {
  context = await suite.browser.newContext()
  await context.route(/\/bridge\/invoke\/list_ports$/, (route) => route.fulfill({ json: fake.next() }))
  main = await openMainWindow(context, suite.velmora.address(), 'zh-CN')
  await main.page.locator('tbody tr.port-row').first().waitFor(patience)
  await main.page.locator('[data-testid="dashboard-count"]', { hasText: new RegExp(`^${ROWS}$`) }).waitFor(patience)
})

afterAll(async () => {
  await context?.close()
})

// Resolves once the page has drawn the answer to its next "list_ports".
async function nextUpdate(page: Page): Promise<void> {
  await page.waitForResponse((r) => r.url().endsWith('/bridge/invoke/list_ports'), patience)
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))))
}

describe('a thousand rows', () => {
  it('leaves the rows that an update does not change untouched', async () => {
    const page = main.page
    for (let update = 0; update < WARM_UP_UPDATES; update++) await nextUpdate(page)
    for (let round = 0; round < 3; round++) {
      // An answer already given may still be on its way to the page.
      const from = Math.max(0, fake.answered - 1)
      await page.evaluate(() => {
        const touched: string[] = []
        // A row that comes into the drawn ones because another before it went is new to the
        // page; one that was drawn and is built again was rebuilt. A row that only moved up or
        // down the list takes its new place number.
        const drawn = new Set(Array.from(document.querySelectorAll<HTMLElement>('tr.port-row'), (row) => row.dataset.port))
        const observer = new MutationObserver((records) => {
          for (const record of records) {
            if (record.attributeName === 'aria-rowindex') continue
            const inside = (record.target instanceof Element ? record.target : record.target.parentElement)?.closest('tr.port-row')
            if (inside instanceof HTMLElement) touched.push(inside.dataset.port ?? '?')
            for (const added of record.addedNodes) {
              if (added instanceof HTMLElement && added.matches('tr.port-row') && drawn.has(added.dataset.port))
                touched.push(added.dataset.port ?? '?')
            }
          }
        })
        observer.observe(document.querySelector('tbody')!, { subtree: true, childList: true, attributes: true, characterData: true })
        Object.assign(window, { touchedRows: { observer, touched } })
      })
      await nextUpdate(page)
      const touched = await page.evaluate(() => {
        const { observer, touched } = (window as unknown as { touchedRows: { observer: MutationObserver; touched: string[] } })
          .touchedRows
        observer.disconnect()
        return [...new Set(touched)].map(Number)
      })
      const changed = fake.changedAfter(from)
      const lineMoved = fake.memoryChangedAfter(from - LINE_REACH_ANSWERS)
      expect(touched.filter((port) => !changed.has(port) && !lineMoved.has(port))).toEqual([])
      expect(touched.length).toBeGreaterThan(0)
    }
  })

  it('measures the long tasks of 20 s of updates', async () => {
    const page = main.page
    const first = fake.answered
    await page.evaluate(() => {
      const tasks: Array<{ start: number; duration: number }> = []
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push({ start: Math.round(entry.startTime), duration: Math.round(entry.duration) })
      }).observe({ type: 'longtask' })
      Object.assign(window, { longTasks: tasks, measureFrom: performance.now() })
    })
    await page.waitForTimeout(MEASURED_MS)
    const tasks = await page.evaluate(() => (window as unknown as { longTasks: Array<{ start: number; duration: number }> }).longTasks)
    const durations = tasks.map((task) => task.duration)
    const figures = {
      rows: ROWS,
      measuredMs: MEASURED_MS,
      updates: fake.answered - first,
      longTasks: tasks.length,
      longestMs: durations.length > 0 ? Math.max(...durations) : 0,
      over50Ms: durations.filter((d) => d > 50).length,
      tasks,
    }
    mkdirSync(artefacts, { recursive: true })
    writeFileSync(join(artefacts, 'dashboard-long-tasks.json'), JSON.stringify(figures, null, 2))
    console.log(
      'dashboard with %d rows, %d updates in %d ms: %d long tasks, longest %d ms',
      ROWS,
      figures.updates,
      MEASURED_MS,
      tasks.length,
      figures.longestMs,
    )
    await screenshot(page, 'main-dashboard-1000-rows')
    expect(figures.updates).toBeGreaterThan(5)
    expect(main.errors).toEqual([])
  })

  it('keeps every row in reach: Tab walks on past the rows first drawn, and the end scrolls into sight', async () => {
    const page = main.page
    const place = () =>
      page.evaluate(() => Number(document.activeElement?.closest<HTMLElement>('tr.port-row')?.getAttribute('aria-rowindex') ?? 0))
    const drawnAtFirst = await page.locator('tbody tr.port-row').count()
    expect(drawnAtFirst).toBeLessThan(ROWS / 10)

    // Four stops a row (star, category, detail, kill): twice as many rows as were drawn.
    await page.locator('tbody tr.port-row').first().locator('[data-testid="favorite"]').focus()
    let last = await place()
    expect(last).toBe(2)
    for (let stop = 0; stop < drawnAtFirst * 8; stop++) {
      await page.keyboard.press('Tab')
      const now = await place()
      expect(now).toBeGreaterThanOrEqual(last)
      last = now
    }
    expect(last).toBeGreaterThan(drawnAtFirst * 2)
    await screenshot(page, 'main-dashboard-1000-rows-tabbed')

    await page.locator('.content-area').evaluate((area) => area.scrollTo({ top: area.scrollHeight }))
    const lastRow = page.locator(`tbody tr.port-row[aria-rowindex="${ROWS + 1}"]`)
    await lastRow.waitFor()
    expect(await lastRow.isVisible()).toBe(true)
    expect(await page.locator('[data-testid="dashboard-count"]').textContent()).toBe(String(ROWS))
    await screenshot(page, 'main-dashboard-1000-rows-end')
    expect(main.errors).toEqual([])
  })
})
