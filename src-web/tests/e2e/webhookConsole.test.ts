// The webhook console against the real velmora and real receivers on 127.0.0.1: a test request
// arrives with its JSON body or its path segments and shows success; a receiver that is gone
// or answers 503 shows failure.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { eventually, Receiver, screenshot } from './harness'
import { MainWindowSuite, openMainWindow, patience, type Language } from './mainWindowPage'
import { RefusingReceiver } from './webhookReceivers'

const suite = MainWindowSuite.start()
let receiver: Receiver
let refusing: RefusingReceiver

beforeAll(async () => {
  receiver = await Receiver.start()
  refusing = await RefusingReceiver.start()
  suite.atEnd(() => receiver.stop())
  suite.atEnd(() => refusing.stop())
})

async function openConsole(language: Language): Promise<Page> {
  const main = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), language)
  await main.page.locator('[data-view="webhook"]').click()
  await main.page.locator('[data-testid="request-panel"]').waitFor()
  return main.page
}

async function sendTo(page: Page, url: string): Promise<{ outcome: string; status: string; body: string }> {
  await page.locator('[data-testid="webhook-url"]').fill(url)
  await page.locator('[data-testid="webhook-send"]').click()
  const result = page.locator('[data-testid="webhook-result"]')
  await result.waitFor(patience)
  return {
    outcome: (await result.locator('[data-testid="result-outcome"]').textContent()) ?? '',
    status: (await result.locator('[data-testid="result-status"]').textContent()) ?? '',
    body: (await result.locator('[data-testid="result-body"]').textContent()) ?? '',
  }
}

describe.each(['zh-CN', 'en-US'] as const)('the webhook console in %s', (language) => {
  let page: Page

  beforeAll(async () => {
    page = await openConsole(language)
  })

  afterAll(async () => {
    await page.context().close()
  })

  it('sends the default rows as a JSON body and shows the success', async () => {
    await screenshot(page, `main-webhook-${language}`)
    const before = receiver.seen().length
    const path = `/hook-${language}`
    expect(await sendTo(page, receiver.url(path))).toEqual({ outcome: '✅ 成功', status: '200', body: 'ok' })
    const seen = await eventually(() => receiver.seen()[before], 'the delivery')
    expect(seen.method).toBe('POST')
    expect(seen.target).toBe(path)
    expect(JSON.parse(seen.body)).toEqual({ event: 'port.killed', port: '3000', process: 'node' })
    const entry = page.locator('[data-testid="delivery"]').first()
    expect(await entry.locator('[data-testid="delivery-method"]').textContent()).toBe('POST')
    expect(await entry.locator('[data-testid="delivery-status"]').textContent()).toBe('200')
    await screenshot(page, `main-webhook-sent-${language}`)
  })
})

describe('sending', () => {
  it('carries a GET in path segments', async () => {
    const page = await openConsole('zh-CN')
    await page.locator('[data-testid="webhook-method"]').selectOption('GET')
    await page.locator('[data-testid="format-path"]').click()
    const before = receiver.seen().length
    expect((await sendTo(page, receiver.url('/push/'))).outcome).toBe('✅ 成功')
    const seen = await eventually(() => receiver.seen()[before], 'the delivery')
    expect({ method: seen.method, target: seen.target }).toEqual({ method: 'GET', target: '/push/port.killed/3000/node' })
    await screenshot(page, 'main-webhook-path-zh-CN')
    await page.context().close()
  })

  it('shows a 503 answer as a failure and logs it', async () => {
    const page = await openConsole('zh-CN')
    expect(await sendTo(page, refusing.url('/hook'))).toEqual({ outcome: '❌ 失败', status: '503', body: 'busy' })
    expect(refusing.seen.map((seen) => seen.target)).toEqual(['/hook'])
    const entry = page.locator('[data-testid="delivery"]')
    expect(await entry.count()).toBe(1)
    expect(await entry.getAttribute('class')).toContain('delivery-failed')
    expect(await entry.locator('[data-testid="delivery-status"]').textContent()).toBe('503')
    await screenshot(page, 'main-webhook-refused-zh-CN')
    await page.context().close()
  })

  it('shows a receiver that is gone as a failure with status 0, and logs nothing', async () => {
    const gone = await Receiver.start()
    const url = gone.url('/hook')
    await gone.stop()
    const page = await openConsole('zh-CN')
    const result = await sendTo(page, url)
    expect({ outcome: result.outcome, status: result.status }).toEqual({ outcome: '❌ 失败', status: '0' })
    expect(result.body).toMatch(/^Webhook 请求失败: /)
    expect(await page.locator('[data-testid="delivery"]').count()).toBe(0)
    expect(await page.locator('[data-testid="deliveries-empty"]').isVisible()).toBe(true)
    await page.context().close()
  })
})
