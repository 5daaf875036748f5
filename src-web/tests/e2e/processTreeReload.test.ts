// The process tree keeps what the user collapsed across the reload that follows a kill: real
// children of the suite, the real velmora, Chromium.
import { describe, expect, it } from 'vitest'
import { Listener, screenshot } from './harness'
import { MainWindowSuite, openMainWindow, patience } from './mainWindowPage'
import { NodePeer } from './mainWindowPeers'

const suite = MainWindowSuite.start()

describe('a reload of the process tree', () => {
  it('leaves a collapsed node collapsed after another node is ended', async () => {
    const parent = await NodePeer.start('parent-of-tcp')
    suite.atEnd(() => parent.stop())
    const victim = await Listener.start()
    suite.atEnd(() => victim.stop())

    const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), 'zh-CN')
    await main.page.locator('[data-view="processTree"]').click()
    const parentRow = main.page.locator(`.tree-row[data-pid="${parent.pid}"]`)
    const childPort = main.page.locator('[data-testid="tree-port"]', { hasText: `:${parent.port}` })
    const victimRow = main.page.locator(`.tree-row[data-pid="${victim.pid}"]`)
    await childPort.waitFor(patience)
    await victimRow.waitFor(patience)

    await parentRow.click()
    await childPort.waitFor({ state: 'detached' })
    expect(await parentRow.locator('.tree-toggle').textContent()).toBe('▶')

    const reloaded = main.page.waitForResponse((r) => r.url().endsWith('/bridge/invoke/get_process_tree'), patience)
    await victimRow.locator('[data-testid="tree-kill"]').click()
    expect((await victim.exited).signal).toBe('SIGTERM')
    await reloaded
    await victimRow.waitFor({ state: 'detached', ...patience })

    expect(await parentRow.locator('.tree-toggle').textContent()).toBe('▶')
    expect(await childPort.count()).toBe(0)
    await screenshot(main.page, 'main-process-tree-collapsed-after-kill')
    // The collapsed node opens again onto its listening child.
    await parentRow.click()
    await childPort.waitFor()
    expect(main.errors).toEqual([])
    await main.page.context().close()
  })
})
