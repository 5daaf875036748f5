// The port detail dialog against the real velmora while its port changes hands: a helper lets go
// of its port and lives on, another takes the port, and the open dialog follows to the new holder,
// whose process its force kill ends, leaving the old one alone. A port that closes while the
// dialog is open is said to be gone, and the dialog offers no kill.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Locator } from 'playwright-core'
import { screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience, rowAction, searchPortRow, stillRunning, type Language } from './mainWindowPage'
import { NodePeer, type PeerRole } from './mainWindowPeers'

const suite = MainWindowSuite.start()
let context: BrowserContext
const stops: Array<() => Promise<unknown>> = []

beforeAll(async () => {
  context = await suite.browser.newContext()
})

afterEach(async () => {
  for (const stop of stops.splice(0)) await stop()
})

async function peer(role: PeerRole, args: string[] = []): Promise<NodePeer> {
  const started = await NodePeer.start(role, args)
  stops.push(() => started.stop())
  return started
}

// The open detail dialog of `port`'s row, shown as a user opens it.
async function openDetail(main: WatchedPage, port: number): Promise<Locator> {
  await rowAction(await searchPortRow(main.page, port), 'detail')
  const dialog = main.page.locator('[data-testid="port-detail"]')
  await dialog.waitFor()
  return dialog
}

const shownPid = (dialog: Locator) => dialog.locator('.detail-pid', { hasText: /^PID: \d+$/ })

describe('the port detail dialog', () => {
  it('follows its port to the process that holds it now and force-kills that one', async () => {
    const main = await openMainWindow(context, suite.velmora.address(), 'zh-CN')
    const first = await peer('tcp-releasing')
    const dialog = await openDetail(main, first.port)
    await shownPid(dialog)
      .filter({ hasText: `PID: ${first.pid}` })
      .waitFor()

    await first.release()
    const second = await peer('tcp-on-port', [String(first.port)])
    expect(second.port).toBe(first.port)
    await shownPid(dialog)
      .filter({ hasText: `PID: ${second.pid}` })
      .waitFor(patience)
    await screenshot(main.page, 'detail-after-hand-over-zh-CN')

    const killed = main.page.waitForRequest((r) => r.url().endsWith('/bridge/invoke/kill_process'))
    await dialog.locator('[data-testid="force-kill"]').click()
    expect((await killed).postDataJSON()).toEqual({ pid: second.pid, force: true })
    expect((await second.exited).signal).toBe('SIGKILL')
    expect(await stillRunning(first.exited)).toBe(true)
    await dialog.waitFor({ state: 'detached', ...patience })
    expect(main.errors).toEqual([])
    await main.page.close()
  })

  it.each([
    ['zh-CN', '已没有进程监听此端口'],
    ['en-US', 'No process listens on this port any more'],
  ] as const)('in %s says when its port is gone and offers no kill', async (language: Language, text) => {
    const main = await openMainWindow(context, suite.velmora.address(), language)
    const holder = await peer('tcp-releasing')
    const dialog = await openDetail(main, holder.port)
    await holder.release()
    const gone = dialog.locator('[data-testid="detail-gone"]')
    await gone.waitFor(patience)
    expect(await gone.innerText()).toBe(text)
    expect(await dialog.locator('[data-testid="force-kill"]').isDisabled()).toBe(true)
    // What it showed last stays.
    expect(await shownPid(dialog).innerText()).toBe(`PID: ${holder.pid}`)
    await screenshot(main.page, `detail-port-gone-${language}`)
    expect(main.errors).toEqual([])
    await main.page.close()
  })
})
