// The process tree against the real velmora: a helper child appears under its parent with its
// port, a node folds and unfolds from the keyboard, and the node's kill button ends it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { Listener, screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience } from './mainWindowPage'
import { NodePeer } from './mainWindowPeers'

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

describe('a node from the keyboard', () => {
  it('folds and unfolds with Enter and Space on its named toggle, as a click on the row does', async () => {
    const parent = await NodePeer.start('parent-of-tcp')
    suite.atEnd(() => parent.stop())
    const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), 'en-US')
    const { page } = main
    await page.locator('[data-view="processTree"]').click()
    const parentRow = page.locator(`.tree-row[data-pid="${parent.pid}"]`)
    const childPort = page.locator('[data-testid="tree-port"]', { hasText: `:${parent.port}` })
    await childPort.waitFor(patience)

    // A screen reader finds the toggle as a button named after its process, in its state.
    const toggle = parentRow.getByRole('button', { name: `node PID: ${parent.pid}`, exact: true })
    expect(await toggle.getAttribute('aria-expanded')).toBe('true')
    // The keyboard reaches it from the row before it; the pointer stays out of the way.
    await page.mouse.move(0, 0)
    await page.locator('[data-testid="expand-all"]').focus()
    for (let stop = 0; stop < 200 && !(await toggle.evaluate((button) => button === document.activeElement)); stop++)
      await page.keyboard.press('Tab')
    expect(await toggle.evaluate((button) => button === document.activeElement)).toBe(true)
    expect(await toggle.evaluate((button) => getComputedStyle(button).outlineStyle)).not.toBe('none')

    await page.keyboard.press('Enter')
    await childPort.waitFor({ state: 'detached' })
    expect(await toggle.getAttribute('aria-expanded')).toBe('false')
    expect(await toggle.textContent()).toBe('▶')
    await screenshot(page, 'main-process-tree-folded-by-keyboard')
    await page.keyboard.press(' ')
    await childPort.waitFor()
    expect(await toggle.getAttribute('aria-expanded')).toBe('true')
    // The row's own click still folds it, once per click.
    await parentRow.locator('[data-testid="tree-name"]').click()
    await childPort.waitFor({ state: 'detached' })
    await toggle.click()
    await childPort.waitFor()
    expect(main.errors).toEqual([])
    await page.context().close()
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
