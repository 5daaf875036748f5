// The settings view's webhook test button against the real velmora and real receivers on
// 127.0.0.1: the outcome of the test pressed stays shown, whatever the save that leaving the
// address field starts answers meanwhile.
import { describe, expect, it } from 'vitest'
import { eventually, Receiver, screenshot } from './harness'
import { MainWindowSuite, patience } from './mainWindowPage'
import { openView } from './servicePeers'
import { RefusingReceiver } from './webhookReceivers'

const suite = MainWindowSuite.start()

describe('the webhook test of the settings view', () => {
  it.each(['zh-CN', 'en-US'] as const)('shows a 404, then the success of an edited address, in %s', async (language) => {
    const missing = await RefusingReceiver.start(404)
    suite.atEnd(() => missing.stop())
    const receiver = await Receiver.start()
    suite.atEnd(() => receiver.stop())
    const context = await suite.browser.newContext()
    const { page, errors } = await openView(context, suite.velmora, language, 'settings')
    await page.locator('[data-testid="about-version"]', { hasText: 'v0.1.0' }).waitFor(patience)
    const field = page.locator('[data-testid="webhook-url"]')
    const outcome = page.locator('[data-testid="webhook-test-outcome"]')
    const [failed, passed] = language === 'zh-CN' ? ['❌ 失败', '✅ 成功'] : ['❌ Failed', '✅ Success']

    // Pressing Test right after typing also leaves the field, which saves the webhook.
    await field.fill(missing.url('/nowhere'))
    await page.locator('[data-testid="webhook-test"]').click()
    await outcome.locator('[data-testid="test-outcome-detail"]', { hasText: '404' }).waitFor(patience)
    expect(await outcome.locator('[data-testid="test-outcome-state"]').textContent()).toBe(failed)
    expect(missing.seen.map((d) => [d.method, d.target])).toEqual([['POST', '/nowhere']])
    await screenshot(page, `main-settings-webhook-test-404-${language}`)

    await field.fill(receiver.url('/edited'))
    await page.locator('[data-testid="webhook-test"]').click()
    await outcome.locator('[data-testid="test-outcome-detail"]', { hasText: '200' }).waitFor(patience)
    expect(await outcome.locator('[data-testid="test-outcome-state"]').textContent()).toBe(passed)
    const sent = await eventually(() => receiver.seen().find((d) => d.target === '/edited'), 'the test request')
    expect(JSON.parse(sent.body).event).toBe('settings.test')
    // The save of the edited address came through too, and left the outcome in place.
    await eventually(
      async () => (await suite.velmora.invoke('get_webhooks')).webhooks[0]?.url === receiver.url('/edited'),
      'the edited address saved',
    )
    expect(await outcome.locator('[data-testid="test-outcome-state"]').textContent()).toBe(passed)
    await screenshot(page, `main-settings-webhook-test-ok-${language}`)
    expect(errors.filter((e) => !e.startsWith('Webhook test failed:'))).toEqual([])
    await context.close()
  })
})
