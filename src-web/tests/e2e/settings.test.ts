// The settings view against the real velmora: its choices outlive a reload, a webhook typed
// into it receives the popover's kill report on a real receiver, and the update check reads a
// manifest served on 127.0.0.1 and hands the download page to the system opener.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { eventually, launchChromium, Listener, openPage, popoverSize, Receiver, screenshot, Velmora } from './harness'
import { patience } from './mainWindowPage'
import { ManifestServer, openView, ServiceHome } from './servicePeers'

let home: ServiceHome
let velmora: Velmora
let browser: Browser
let receiver: Receiver
let manifest: ManifestServer

beforeAll(async () => {
  home = new ServiceHome()
  receiver = await Receiver.start()
  manifest = await ManifestServer.start({
    version: '9.9.0',
    published_at: '2026-12-01',
    notes: 'Faster scans; fewer wake-ups.',
    download_page: 'releases.html',
  })
  home.extraEnv.VELMORA_UPDATE_URL = manifest.url
  velmora = await Velmora.start(home)
  browser = await launchChromium()
})

afterAll(async () => {
  await browser?.close()
  await velmora?.quit()
  await receiver?.stop()
  await manifest?.stop()
  home?.remove()
})

// The view reads the categories, the webhook and then the version: once the version shows, a
// loaded webhook no longer replaces what the test types.
const versionShown = (page: Page) => page.locator('[data-testid="about-version"]', { hasText: 'v0.1.0' }).waitFor(patience)

const webhooks = async () => (await velmora.invoke('get_webhooks')).webhooks

describe('the settings view', () => {
  it('keeps the language, the basic settings and a new category across a reload', async () => {
    const context = await browser.newContext()
    const { page, errors } = await openView(context, velmora, 'zh-CN', 'settings')
    await versionShown(page)
    await screenshot(page, 'main-settings-zh')

    await page.locator('[data-testid="launch-at-login"]').click()
    await page.locator('[data-testid="network-timeout"]').selectOption('10')
    await page.locator('[data-testid="category-add"]').click()
    await page.locator('[data-testid="category-name"]').fill('  前端服务  ')
    await page.locator('.icon-choice', { hasText: '🌐' }).click()
    await screenshot(page, 'main-settings-category-dialog-zh')
    await page.locator('[data-testid="category-save"]').click()
    await page.locator('.category-name', { hasText: '前端服务' }).waitFor(patience)
    // The navigation hears of the new category at once.
    await page.locator('.sidebar', { hasText: '前端服务' }).waitFor(patience)
    await page.locator('[data-testid="language-en-US"]').click()
    await page.locator('.settings-title', { hasText: 'System Settings' }).waitFor()

    await page.reload()
    await page.locator('[data-view="settings"]').click()
    await page.locator('.settings-title', { hasText: 'System Settings' }).waitFor()
    expect(await page.locator('[data-testid="launch-at-login"]').getAttribute('aria-checked')).toBe('true')
    expect(await page.locator('[data-testid="network-timeout"]').inputValue()).toBe('10')
    expect(await page.locator('[data-testid="language-en-US"]').getAttribute('class')).toContain('btn-primary')
    expect(await page.locator('.category-name').allTextContents()).toContain('前端服务')
    expect(await page.evaluate(() => [localStorage.getItem('locale'), JSON.parse(localStorage.getItem('settings') ?? '{}')])).toEqual([
      'en-US',
      {
        language: 'en-US',
        autoRefresh: true,
        refreshInterval: 5000,
        confirmKill: true,
        notifyOnKill: true,
        launchAtLogin: true,
        networkTimeout: '10',
      },
    ])
    await screenshot(page, 'main-settings-en')
    expect(errors).toEqual([])
    await context.close()
  })

  it("sends the popover's kill to the webhook typed into the settings", async () => {
    const context = await browser.newContext()
    const { page } = await openView(context, velmora, 'zh-CN', 'settings')
    await versionShown(page)
    const url = receiver.url('/settings-hook')
    await page.locator('[data-testid="webhook-url"]').fill(url)
    await page.locator('[data-testid="webhook-url"]').blur()
    await eventually(async () => (await webhooks()).some((w) => w.url === url), 'the new webhook')
    await page.locator('.event-choice', { hasText: '进程终止' }).click()
    await eventually(async () => (await webhooks()).find((w) => w.url === url)?.events.includes('port.killed'), 'the ticked event')
    expect((await webhooks()).find((w) => w.url === url)).toMatchObject({ name: 'Settings Webhook', events: ['port.killed'] })
    await screenshot(page, 'main-settings-webhook-zh')

    const listener = await Listener.start()
    try {
      const popover = await openPage(context, `${velmora.origin}/popover`, popoverSize)
      const row = popover.page.locator('.port-row', {
        has: popover.page.locator('.port-badge', { hasText: new RegExp(`^:${listener.port}$`) }),
      })
      await row.waitFor(patience)
      await row.hover()
      await row.locator('.kill').click()
      expect((await listener.exited).signal).toBe('SIGTERM')
      const report = await eventually(
        () => receiver.seen().find((d) => d.target === '/settings-hook' && JSON.parse(d.body || '{}').event === 'port.killed'),
        'the port.killed webhook',
      )
      expect(report.method).toBe('POST')
      expect(JSON.parse(report.body).port).toBe(listener.port)
    } finally {
      await listener.stop()
    }
    await context.close()
  })

  it('shows both versions from the manifest and hands the download page to the system opener', async () => {
    const context = await browser.newContext()
    const { page, errors } = await openView(context, velmora, 'en-US', 'settings')
    await versionShown(page)
    expect(await page.locator('[data-testid="about-version"]').textContent()).toBe('v0.1.0 · 高性能端口 · 进程管理器')
    await page.locator('[data-testid="check-update"]').click()
    const dialog = page.locator('[data-testid="update-dialog"]')
    await dialog.locator('[data-testid="update-latest"]').waitFor(patience)
    expect(await dialog.locator('[data-testid="update-current"]').textContent()).toBe('当前版本：v0.1.0')
    expect(await dialog.locator('[data-testid="update-latest"]').textContent()).toBe('最新版本：v9.9.0')
    expect(await dialog.textContent()).toContain('发布时间：2026-12-01')
    expect(await dialog.textContent()).toContain('Faster scans; fewer wake-ups.')
    await screenshot(page, 'main-settings-update-en')
    await dialog.locator('[data-testid="update-download"]').click()
    const page_url = `http://127.0.0.1:${manifest.port}/vask/releases.html`
    await eventually(() => home.openedAddresses().includes(page_url), 'the download page handed to xdg-open')
    expect(errors).toEqual([])
    await context.close()
  })
})
