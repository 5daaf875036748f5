// The process tree against the real velmora: a helper child appears under its parent with its
// port, and the node's kill button ends it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { Listener, screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener

beforeAll(async () => {
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
})

describe.each(['zh-CN', 'en-US'] as const)('the process tree in %s', (language) => {
  let main: WatchedPage

  beforeAll(async () => {
    main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), language)
    await main.page.locator('[data-view="processTree"]').click()
  })

  afterAll(async () => {
    await main.page.context().close()
  })

  it('shows the helper with its port', async () => {
    const node = main.page.locator(`.tree-row[data-pid="${helper.pid}"]`)
    await node.waitFor(patience)
    expect(await node.locator('[data-testid="tree-port"]').allTextContents()).toEqual([` :${helper.port}`])
    const expected = language === 'zh-CN' ? ['进程信息', '全部展开'] : ['Process Info', 'Expand All']
    for (const text of expected) expect(await main.page.locator('.process-tree').textContent()).toContain(text)
    await screenshot(main.page, `main-process-tree-${language}`)
  })
})

describe('ending a node', () => {
  it('ends the helper with SIGTERM and drops it from the tree', async () => {
    const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), 'zh-CN')
    await main.page.locator('[data-view="processTree"]').click()
    const node = main.page.locator(`.tree-row[data-pid="${helper.pid}"]`)
    await node.waitFor(patience)
    await node.locator('[data-testid="tree-kill"]').click()
    expect((await helper.exited).signal).toBe('SIGTERM')
    await node.waitFor({ state: 'detached', ...patience })
    expect(main.errors).toEqual([])
  })
})
