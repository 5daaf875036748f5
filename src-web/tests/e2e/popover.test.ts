// The tray popover against the real velmora: real listening children, a real kill, the main
// window's page beside it, and a webhook receiver for the kill's report.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Locator } from 'playwright-core'
import {
  eventually,
  launchChromium,
  Listener,
  openPage,
  popoverSize,
  Receiver,
  screenshot,
  TempHome,
  Velmora,
  webhookSettings,
  type WatchedPage,
} from './harness'
import { patience } from './mainWindowPage'

let home: TempHome
let receiver: Receiver
let velmora: Velmora
let browser: Browser
let main: WatchedPage
let popover: WatchedPage
const listeners: Listener[] = []

beforeAll(async () => {
  home = new TempHome()
  receiver = await Receiver.start()
  home.writeSettings(webhookSettings(receiver.url('/hook'), ['port.killed']))
  velmora = await Velmora.start(home)
  browser = await launchChromium()
  const context = await browser.newContext()
  main = await openPage(context, velmora.address())
  popover = await openPage(context, `${velmora.origin}/popover`, popoverSize)
  await popover.page.locator('.popover').waitFor()
})

afterEach(async () => {
  await popover.page.locator('.search-input').fill('')
  for (const listener of listeners.splice(0)) await listener.stop()
})

afterAll(async () => {
  await browser?.close()
  await velmora?.quit()
  await receiver?.stop()
  home?.remove()
})

async function listen(): Promise<Listener> {
  const listener = await Listener.start()
  listeners.push(listener)
  return listener
}

const rowOf = (port: number): Locator =>
  popover.page.locator('.port-row', { has: popover.page.locator('.port-badge', { hasText: new RegExp(`^:${port}$`) }) })

describe('the popover', () => {
  it("lists a helper's port, and the search keeps or drops it", async () => {
    const listener = await listen()
    const row = rowOf(listener.port)
    await row.waitFor(patience)
    await expect(row.locator('.pid').textContent()).resolves.toBe(`PID ${listener.pid}`)
    await screenshot(popover.page, 'popover-list')

    const search = popover.page.locator('.search-input')
    await search.fill(String(listener.port))
    expect(await row.count()).toBe(1)
    await search.fill(String(listener.pid))
    expect(await row.count()).toBe(1)
    await search.fill('no process is named so')
    expect(await row.count()).toBe(0)
    await popover.page.locator('.empty').waitFor()
    await screenshot(popover.page, 'popover-no-match')
  })

  it('shows a port opened later and drops it once it closes, by itself', async () => {
    const listener = await listen()
    const row = rowOf(listener.port)
    await row.waitFor(patience)
    expect((await listener.terminate()).signal).toBe('SIGTERM')
    await row.waitFor({ state: 'detached', ...patience })
  })

  it('ends the holder with SIGTERM from the kill button, without asking, and reports it', async () => {
    const listener = await listen()
    const row = rowOf(listener.port)
    await row.waitFor(patience)
    await row.hover()
    await row.locator('.kill').click()
    expect((await listener.exited).signal).toBe('SIGTERM')
    await row.waitFor({ state: 'detached', ...patience })

    const report = await eventually(
      () =>
        receiver.seen().find((d) => {
          const body = JSON.parse(d.body || '{}')
          return body.event === 'port.killed' && body.port === listener.port
        }),
      'the port.killed webhook',
    )
    expect(report.method).toBe('POST')
  })

  it('stars a favourite and takes the mark off through its star', async () => {
    const listener = await listen()
    const row = rowOf(listener.port)
    await row.waitFor(patience)
    expect(await row.locator('.star').count()).toBe(0)
    await velmora.invoke('toggle_favorite', { port: listener.port })
    await row.locator('.star').waitFor(patience)
    await row.hover()
    await screenshot(popover.page, 'popover-favourite-hovered')
    await row.locator('.star').click()
    await row.locator('.star').waitFor({ state: 'detached', ...patience })
    expect(await row.count()).toBe(1)
  })

  it("opens a clicked row's detail in the main window and hides", async () => {
    const listener = await listen()
    const row = rowOf(listener.port)
    await row.waitFor(patience)
    const hidden = popover.page.waitForResponse((r) => r.url().endsWith('/bridge/window/popover/hide'))
    await row.locator('.process-name').click()
    expect((await hidden).status()).toBe(200)
    const detail = main.page.locator('.modal')
    await detail.waitFor(patience)
    expect(await detail.textContent()).toContain(String(listener.port))
    await screenshot(main.page, 'main-port-detail')
  })

  it('hides on Esc and keeps the search text', async () => {
    const search = popover.page.locator('.search-input')
    await search.fill('node')
    const hidden = popover.page.waitForResponse((r) => r.url().endsWith('/bridge/window/popover/hide'))
    await search.press('Escape')
    expect((await hidden).status()).toBe(200)
    expect(await search.inputValue()).toBe('node')
  })

  it('wrote nothing to either console', () => {
    expect(main.errors).toEqual([])
    expect(popover.errors).toEqual([])
  })
})
