// The dashboard's search, filter and badges with real TCP and UDP helpers, and a category's
// round trip: created, assigned from the row's tag, counted in the sidebar, shown on its own
// page and written to the settings file.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Listener, screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience, portRow, searchPortRow } from './mainWindowPage'
import { NodePeer } from './mainWindowPeers'

const suite = MainWindowSuite.start()
let main: WatchedPage
let tcp: Listener
let udp: NodePeer

beforeAll(async () => {
  tcp = await Listener.start()
  suite.atEnd(() => tcp.stop())
  udp = await NodePeer.start('udp')
  suite.atEnd(() => udp.stop())
  main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), 'zh-CN')
})

const shownRows = (page: Page) => page.locator('tbody tr.port-row')
const search = (page: Page) => page.locator('[data-testid="search"]')
const badge = (page: Page, entry: string) => page.locator(`[data-view="${entry}"] .nav-badge`)

async function applyFilter(page: Page, choose: (page: Page) => Promise<void>): Promise<void> {
  await page.locator('[data-testid="open-filter"]').click()
  await choose(page)
  await page.locator('[data-testid="filter-apply"]').click()
}

describe('search, filter and badges', () => {
  it('narrows the rows by search and filter, and the dashboard badge counts what is shown', async () => {
    const page = main.page
    await searchPortRow(page, udp.port, 'udp')
    await searchPortRow(page, tcp.port)
    await expect.poll(() => shownRows(page).count(), patience).toBe(1)
    expect(await badge(page, 'dashboard').textContent()).toBe('1')
    expect(await page.locator('[data-testid="dashboard-count"]').textContent()).toBe('1')
    await search(page).fill(String(udp.pid))
    await expect.poll(() => portRow(page, udp.port, 'udp').count(), patience).toBe(1)
    await search(page).fill('')

    // Over the whole list, of which only the rows in sight may be drawn.
    await applyFilter(page, (p) => p.locator('[data-choice="protocol-UDP"]').click())
    const protocols = () => shownRows(page).evaluateAll((rows) => rows.map((row) => row.getAttribute('data-protocol')))
    await expect.poll(async () => new Set(await protocols()), patience).toEqual(new Set(['udp']))
    expect(await portRow(page, tcp.port).count()).toBe(0)
    expect(await badge(page, 'dashboard').textContent()).toBe(await page.locator('[data-testid="dashboard-count"]').textContent())
    await screenshot(page, 'main-filter-udp-zh')
    await searchPortRow(page, udp.port, 'udp')
    await search(page).fill('')

    // A new dialog starts from "All"; applying a port range of the TCP helper's port alone.
    await applyFilter(page, async (p) => {
      expect(await p.locator('[data-choice="protocol-All"]').getAttribute('class')).toContain('active')
      await p.locator('[data-testid="min-port"]').fill(String(tcp.port))
      await p.locator('[data-testid="max-port"]').fill(String(tcp.port))
    })
    await expect.poll(() => shownRows(page).count(), patience).toBe(1)
    await portRow(page, tcp.port).waitFor(patience)
    await applyFilter(page, async () => {})
    await searchPortRow(page, udp.port, 'udp')
  })

  it('counts a favourite in its badge and lists it among the favourites', async () => {
    const page = main.page
    const before = Number(await badge(page, 'favorites').textContent())
    await (await searchPortRow(page, tcp.port)).locator('[data-testid="favorite"]').click()
    await expect.poll(() => badge(page, 'favorites').textContent(), patience).toBe(String(before + 1))
    await page.locator('[data-view="favorites"]').click()
    await portRow(page, tcp.port).waitFor(patience)
    expect(await page.locator('[data-testid="dashboard-title"]').textContent()).toBe('我的收藏')
    await page.locator('[data-view="dashboard"]').click()
  })
})

describe('a category', () => {
  it('is assigned from the row, counted in the sidebar, shown on its page and saved', async () => {
    const page = main.page
    const id = await suite.velmora.invoke('create_category', { request: { name: '后端服务', color: '#10b981' } })
    // What the settings view does after changing the categories.
    await page.evaluate(() => window.dispatchEvent(new Event('tarnwick:categories-changed')))
    const entry = page.locator(`[data-category="${id}"]`)
    await entry.waitFor(patience)
    expect(await entry.locator('.nav-badge').textContent()).toBe('0')

    const row = await searchPortRow(page, tcp.port)
    await row.locator('[data-testid="category-tag"]').click()
    await page.locator(`[data-testid="category-picker"] [data-category="${id}"]`).click()
    await expect.poll(() => row.locator('[data-testid="category-tag"]').textContent(), patience).toBe('后端服务')
    await expect.poll(() => entry.locator('.nav-badge').textContent(), patience).toBe('1')

    await entry.click()
    await expect.poll(() => page.locator('[data-testid="header-title"]').textContent(), patience).toBe('后端服务')
    await expect.poll(() => shownRows(page).count(), patience).toBe(1)
    await row.waitFor(patience)
    await screenshot(page, 'main-category-zh')

    const settings = readFileSync(join(suite.home.config, 'config.toml'), 'utf8')
    expect(settings).toMatch(new RegExp(`\\[\\[port_categories\\]\\]\\s+port = ${tcp.port}\\s+category_ids = \\["${id}"\\]`))
    expect(main.errors).toEqual([])
  })
})
