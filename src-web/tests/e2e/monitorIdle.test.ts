// Idle cards against the real velmora's idle supervisor: a helper that listens without traffic,
// given a timeout rule of 1 s for its port, shows as a card; the card ends it, or whitelists
// its process name. Only the helpers' own ports carry a rule, so nothing else is touched.
import { beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Listener, screenshot } from './harness'
import { MainWindowSuite, openMainWindow, patience, type Language } from './mainWindowPage'
import { patient } from './patience'

const suite = MainWindowSuite.start()
// The supervisor needs a few of its 2 s ticks to count a port idle and start its grace.
const idlePatience = { timeout: patient(30_000) }
let ended: Listener
let kept: Listener

beforeAll(async () => {
  ended = await Listener.start()
  kept = await Listener.start()
  suite.atEnd(() => ended.stop())
  suite.atEnd(() => kept.stop())
  for (const helper of [ended, kept]) {
    await suite.velmora.invoke('add_monitor_rule', {
      rule: { pattern: String(helper.port), rule_type: 'timeout', timeout_secs: 1, auto_terminate: false },
    })
  }
})

async function openMonitor(language: Language): Promise<Page> {
  const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), language)
  await main.page.locator('[data-view="monitor"]').click()
  return main.page
}

const card = (page: Page, helper: Listener) => page.locator(`[data-testid="idle-card"][data-port="${helper.port}"]`)

describe.each(['zh-CN', 'en-US'] as const)('an idle card in %s', (language) => {
  it('shows the helper with its port, its threshold and the monitor-only badge', async () => {
    const page = await openMonitor(language)
    const shown = card(page, kept)
    await shown.waitFor(idlePatience)
    const meta = (await shown.locator('[data-testid="idle-meta"]').textContent())?.replace(/\s+/g, ' ').trim()
    expect(meta).toMatch(new RegExp(`^:${kept.port} · 已空闲 \\d+分钟 前 · 阈值 1秒$`))
    expect(await shown.locator('[data-testid="idle-badge"]').textContent()).toBe('仅监控')
    await card(page, ended).waitFor(idlePatience)
    await screenshot(page, `main-monitor-cards-${language}`)
    await page.context().close()
  })
})

describe('the card buttons', () => {
  it('end a helper with SIGTERM, and whitelist the other by its name', async () => {
    const page = await openMonitor('zh-CN')
    await card(page, ended).waitFor(idlePatience)
    await card(page, ended).locator('[data-testid="idle-kill"]').click()
    expect((await ended.exited).signal).toBe('SIGTERM')
    await card(page, ended).waitFor({ state: 'detached', ...patience })

    const name = await card(page, kept).locator('[data-testid="idle-name"]').textContent()
    await card(page, kept).locator('[data-testid="idle-whitelist"]').click()
    await card(page, kept).waitFor({ state: 'detached', ...patience })
    const { rules } = await suite.velmora.invoke('get_monitor_rules')
    const whitelist = rules.filter((rule) => rule.rule_type === 'whitelist').map((rule) => rule.pattern)
    expect(whitelist).toHaveLength(1)
    // The whole name, anchored: it protects that process and no other whose name merely contains it.
    expect(whitelist[0]).toMatch(/^\^.+\$$/)
    expect(new RegExp(whitelist[0]).test(name ?? '')).toBe(true)
    expect(new RegExp(whitelist[0]).test(`x${name}`)).toBe(false)
    await page.context().close()
  })
})
