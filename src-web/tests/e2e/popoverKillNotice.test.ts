// A kill from the tray popover that the process outlives, against the real velmora: a child
// that ignores SIGTERM stays, and the popover says so with the back end's message.
import { describe, expect, it } from 'vitest'
import { openPage, popoverSize, screenshot } from './harness'
import { MainWindowSuite, patience } from './mainWindowPage'
import { NodePeer } from './mainWindowPeers'

const suite = MainWindowSuite.start()

describe('the popover after a kill the process outlives', () => {
  it('shows the answer of the back end above its list', async () => {
    const stubborn = await NodePeer.start('tcp-ignoring-term')
    suite.atEnd(() => stubborn.stop())
    const context = await suite.browser.newContext()
    const popover = await openPage(context, `${suite.velmora.address('popover')}`, popoverSize)
    await popover.page.locator('.search-input').fill(String(stubborn.port))
    const row = popover.page.locator('.port-row', {
      has: popover.page.locator('.port-badge', { hasText: new RegExp(`^:${stubborn.port}$`) }),
    })
    await row.waitFor(patience)

    const killed = popover.page.waitForResponse((r) => r.url().endsWith('/bridge/invoke/kill_port'), patience)
    await row.hover()
    await row.locator('.kill').click()
    expect(await (await killed).json()).toEqual({ success: false, message: '进程终止超时' })
    const notice = popover.page.locator('[data-testid="kill-notice"]')
    await notice.waitFor()
    expect(await notice.innerText()).toBe(`:${stubborn.port} 进程终止超时`)
    expect(stubborn.running).toBe(true)
    await row.waitFor()
    await screenshot(popover.page, 'popover-kill-outlived')
    expect(popover.errors).toEqual([])
    await context.close()
  })
})
