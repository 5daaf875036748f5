// The monitor view against the real velmora: its empty state names the idle threshold of the
// settings file, and its rule manager refuses a port out of range, adds a timeout rule, switches
// its automatic termination and deletes it, each change landing in velmora's own rule list.
import { beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import type { MonitorRule } from '../../src/main/views/monitor/monitorRules'
import { eventually, screenshot } from './harness'
import { answerDialogs, MainWindowSuite, openMainWindow, patience, type Language } from './mainWindowPage'

const suite = MainWindowSuite.start()

beforeAll(() => {
  suite.home.writeSettings('[idle]\nglobal_timeout_secs = 420\n')
})

async function rulesOfVelmora(): Promise<MonitorRule[]> {
  return (await suite.velmora.invoke('get_monitor_rules')).rules
}

async function openMonitor(language: Language): Promise<Page> {
  const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), language)
  await main.page.locator('[data-view="monitor"]').click()
  return main.page
}

describe.each(['zh-CN', 'en-US'] as const)('the monitor view in %s', (language) => {
  it('names the threshold of the settings file in its empty state', async () => {
    const page = await openMonitor(language)
    const empty = page.locator('[data-testid="monitor-empty"]')
    await empty.waitFor(patience)
    const expected =
      language === 'zh-CN'
        ? ['没有空闲端口', '（默认 420 秒；当前未达到条件）']
        : ['No Idle Ports', '(default 420 seconds; none meet the condition yet)']
    for (const text of expected) await eventually(async () => (await empty.textContent())?.includes(text), text)
    await screenshot(page, `main-monitor-${language}`)
    await page.locator('[data-testid="monitor-add"]').click()
    await page.locator('[data-testid="rule-dialog"]').waitFor()
    await screenshot(page, `main-monitor-rules-${language}`)
    await page.context().close()
  })
})

describe('the rule manager', () => {
  it('refuses port 70000, then adds, switches and deletes a timeout rule for port 8080', async () => {
    const page = await openMonitor('zh-CN')
    const dialogs = answerDialogs(page, () => true)
    await page.locator('[data-testid="monitor-add-card"]').click()
    const dialog = page.locator('[data-testid="rule-dialog"]')
    await dialog.locator('[data-testid="rules-empty"]').waitFor(patience)

    await dialog.locator('[data-testid="rule-pattern"]').fill('70000')
    await dialog.locator('[data-testid="rule-add"]').click()
    await eventually(() => dialogs.length > 0, 'the alert')
    expect(dialogs).toEqual([{ type: 'alert', message: '端口号必须在 1~65535 之间' }])
    expect(await rulesOfVelmora()).toEqual([])

    await dialog.locator('[data-testid="rule-pattern"]').fill('8080')
    await dialog.locator('[data-testid="rule-timeout"]').fill('120')
    await dialog.locator('[data-testid="rule-add"]').click()
    const row = dialog.locator('[data-testid="rule-row"][data-id="port-timeout-8080"]')
    await row.waitFor(patience)
    expect(await row.locator('[data-testid="rule-timeout-text"]').textContent()).toBe('120s')
    expect(await rulesOfVelmora()).toEqual([
      { id: 'port-timeout-8080', pattern: '8080', rule_type: 'timeout', timeout_secs: 120, auto_terminate: false },
    ])
    await screenshot(page, 'main-monitor-rule-added-zh-CN')

    await row.locator('.rule-switch').click()
    await eventually(async () => (await rulesOfVelmora())[0]?.auto_terminate === true, 'the switched rule')
    expect(await row.locator('[data-testid="rule-switch"]').isChecked()).toBe(true)

    await row.locator('[data-testid="rule-delete"]').click()
    await dialog.locator('[data-testid="rules-empty"]').waitFor(patience)
    expect(await rulesOfVelmora()).toEqual([])
    expect(dialogs).toHaveLength(1)
    await page.context().close()
  })
})
