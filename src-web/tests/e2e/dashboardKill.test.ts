// Ending a port's process from the main window's dashboard against the real velmora: the
// confirmation, a plain kill, a process that outlives SIGTERM (and the message saying so) and
// the forced kill of the detail dialog, and a kill that the back end refuses.
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { BrowserContext, Dialog } from 'playwright-core'
import { Listener, screenshot, type WatchedPage } from './harness'
import {
  answerDialogs,
  MainWindowSuite,
  openMainWindow,
  patience,
  portRow,
  rowAction,
  searchPortRow,
  stillRunning,
  type SeenDialog,
} from './mainWindowPage'
import { NodePeer } from './mainWindowPeers'

const suite = MainWindowSuite.start()
let context: BrowserContext
let main: WatchedPage
let dialogs: SeenDialog[]
// How the test answers the next dialog; each test sets it.
let answer: (dialog: Dialog) => Promise<boolean> | boolean = () => false
const stops: Array<() => Promise<unknown>> = []

beforeAll(async () => {
  context = await suite.browser.newContext()
  main = await openMainWindow(context, suite.velmora.address(), 'zh-CN')
  dialogs = answerDialogs(main.page, (dialog) => answer(dialog))
})

afterEach(async () => {
  dialogs.splice(0)
  answer = () => false
  await main.page.locator('[data-testid="search"]').fill('')
  for (const stop of stops.splice(0)) await stop()
})

async function listener(): Promise<Listener> {
  const started = await Listener.start()
  stops.push(() => started.stop())
  return started
}

const confirmText = (port: number) => `Are you sure you want to kill process on port ${port}?`

describe('kill from the dashboard', () => {
  it('asks first: cancel leaves the helper alive, OK ends it and its row goes', async () => {
    const helper = await listener()
    const row = await searchPortRow(main.page, helper.port)
    expect(await row.locator('[data-testid="pid"]').textContent()).toBe(String(helper.pid))
    await screenshot(main.page, 'main-dashboard-zh')

    answer = () => false
    await rowAction(row, 'kill')
    expect(dialogs).toEqual([{ type: 'confirm', message: confirmText(helper.port) }])
    expect(await stillRunning(helper.exited)).toBe(true)
    expect(await row.count()).toBe(1)

    answer = () => true
    await rowAction(row, 'kill')
    expect((await helper.exited).signal).toBe('SIGTERM')
    await row.waitFor({ state: 'detached', ...patience })
    expect(dialogs.map((d) => d.type)).toEqual(['confirm', 'confirm'])
  })

  it('says when a helper outlives SIGTERM, and the detail dialog forces it', async () => {
    const stubborn = await NodePeer.start('tcp-ignoring-term')
    stops.push(() => stubborn.stop())
    const row = await searchPortRow(main.page, stubborn.port)

    answer = () => true
    const killed = main.page.waitForResponse((r) => r.url().endsWith('/bridge/invoke/kill_port'), patience)
    await rowAction(row, 'kill')
    expect(await (await killed).json()).toEqual({ success: false, message: '进程终止超时' })
    expect(stubborn.running).toBe(true)
    await expect.poll(() => dialogs.length, patience).toBe(2)
    expect(dialogs[1]).toEqual({ type: 'alert', message: 'Failed to kill port: 进程终止超时' })
    expect(await row.count()).toBe(1)

    await rowAction(row, 'detail')
    const detail = main.page.locator('[data-testid="port-detail"]')
    await expect(detail.locator('[data-testid="detail-port"]').textContent()).resolves.toContain(`:${stubborn.port}`)
    await screenshot(main.page, 'main-detail-zh')
    await detail.locator('[data-testid="force-kill"]').click()
    expect((await stubborn.exited).signal).toBe('SIGKILL')
    await detail.waitFor({ state: 'detached', ...patience })
    await row.waitFor({ state: 'detached', ...patience })
    // The forced kill asks nothing.
    expect(dialogs.map((d) => d.type)).toEqual(['confirm', 'alert'])
  })

  it('shows the error text of a kill that fails', async () => {
    const holder = await NodePeer.start('tcp-releasing')
    stops.push(() => holder.stop())
    const row = await searchPortRow(main.page, holder.port)

    // The page waits on its confirmation while its holder lets the port go and lives on, so
    // the back end finds nobody to end and ends nobody.
    answer = async (dialog) => {
      if (dialog.type() === 'confirm') await holder.release()
      return true
    }
    await rowAction(row, 'kill')
    await expect.poll(() => dialogs.length, patience).toBe(2)
    expect(dialogs[1]).toEqual({ type: 'alert', message: `Failed to kill port: 端口 ${holder.port} 未找到` })
    expect(holder.running).toBe(true)
  })
})

describe('in English', () => {
  it('finds a port by its number and ends its process', async () => {
    const english = await openMainWindow(context, suite.velmora.address(), 'en-US')
    const seen = answerDialogs(english.page, () => true)
    try {
      const helper = await listener()
      const search = english.page.locator('[data-testid="search"]')
      expect(await search.getAttribute('placeholder')).toBe('Search process, PID or port...')
      await search.fill(String(helper.port))
      const row = portRow(english.page, helper.port)
      await row.waitFor(patience)
      expect(await english.page.locator('[data-testid="dashboard-title"]').textContent()).toBe('Active Processes')
      await screenshot(english.page, 'main-dashboard-en')
      await rowAction(row, 'kill')
      expect((await helper.exited).signal).toBe('SIGTERM')
      await row.waitFor({ state: 'detached', ...patience })
      expect(seen).toEqual([{ type: 'confirm', message: confirmText(helper.port) }])
      expect(english.errors).toEqual([])
    } finally {
      await english.page.close()
    }
  })
})
