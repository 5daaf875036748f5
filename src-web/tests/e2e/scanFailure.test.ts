// Failed scans against the real velmora: with the scan cache off every scan runs lsof, and a
// stand-in `lsof` first on its search path dies by a signal while a flag file exists, so that
// every scan fails and "list_ports" answers with its error. The main window and the popover keep the rows they had under the failure's text, and
// both drop the text once a scan succeeds again.
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { afterEach, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Listener, openPage, popoverSize, screenshot } from './harness'
import { MainWindowSuite, openMainWindow, patience, searchPortRow, type Language } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener
let flag: string
const SCAN_FAILED = '扫描端口失败: scan failed: lsof TCP was ended by signal 9'

beforeAll(async () => {
  flag = join(suite.home.root, 'lsof-fails')
  suite.home.standIn('lsof', `[ -e '${flag}' ] && kill -9 $$\nexec /usr/bin/lsof "$@"`)
  // Read on every scan, so the next tick runs the tools.
  suite.home.writeSettings('[scan]\ncache_enabled = false\n')
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
})

afterEach(() => rmSync(flag, { force: true }))

// Makes the scans fail until the flag goes.
function failScans(): void {
  writeFileSync(flag, '')
}

function popoverRow(page: Page, port: number) {
  return page.locator('.port-row', { has: page.locator('.port-badge', { hasText: new RegExp(`^:${port}$`) }) })
}

describe.each([
  ['zh-CN', '无法读取端口: '],
  ['en-US', 'Could not read the ports: '],
] as const)('failed scans in %s', (language: Language, prefix) => {
  it('leave the rows under the failure in the main window and the popover, until a scan succeeds', async () => {
    const context = await suite.browser.newContext()
    const main = await openMainWindow(context, suite.velmora.address(), language)
    const row = await searchPortRow(main.page, helper.port)
    const popover = await openPage(context, suite.velmora.address('popover'), popoverSize)
    await popover.page.locator('.search-input').fill(String(helper.port))
    await popoverRow(popover.page, helper.port).waitFor(patience)

    failScans()
    const mainNotice = main.page.locator('[data-testid="ports-failure"]')
    await mainNotice.waitFor(patience)
    expect(await mainNotice.innerText()).toBe(prefix + SCAN_FAILED)
    expect(await row.count()).toBe(1)
    await screenshot(main.page, `scan-failed-main-${language}`)

    // The popover loads again each time it is shown (no "port-update" comes while scans fail).
    const popoverNotice = popover.page.locator('[data-testid="ports-failure"]')
    await popover.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')))
    await popoverNotice.waitFor(patience)
    expect(await popoverNotice.innerText()).toBe(prefix + SCAN_FAILED)
    expect(await popoverRow(popover.page, helper.port).count()).toBe(1)
    await screenshot(popover.page, `scan-failed-popover-${language}`)

    rmSync(flag)
    await mainNotice.waitFor({ state: 'detached', ...patience })
    await popoverNotice.waitFor({ state: 'detached', ...patience })
    expect(await row.count()).toBe(1)
    // The browser's own line for each refused request, then the page's.
    for (const errors of [main.errors, popover.errors]) {
      expect(errors.length).toBeGreaterThan(0)
      expect(new Set(errors)).toEqual(
        new Set([
          'Failed to load resource: the server responded with a status of 400 (Bad Request)',
          `Failed to load ports: ${SCAN_FAILED}`,
        ]),
      )
    }
    await context.close()
  })
})
