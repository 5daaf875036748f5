// The service view against the real velmora, the real tarnwickd it finds beside itself and the
// real launchctl front on its own supervisor (this home's `systemctl` fails): started from the
// power button it shows the service connected with its PID and log lines, restarts it and stops
// it; as a registered service it runs under the supervisor until the switch removes it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { eventually, launchChromium, screenshot, Velmora } from './harness'
import { patience } from './mainWindowPage'
import { Caused, openView, ServiceHome } from './servicePeers'

const LABEL = 'com.tarnwick.daemon'

let home: ServiceHome
let velmora: Velmora
let browser: Browser
const caused = new Caused()

const status = () => velmora.invoke('get_daemon_status')

beforeAll(async () => {
  home = new ServiceHome()
  velmora = await Velmora.start(home)
  browser = await launchChromium()
})

// The service and supervisor that a test started and did not see end are ended here, by identity.
afterAll(async () => {
  await browser?.close()
  if (velmora) {
    caused.addRecords(home.jobRecords(LABEL))
    await velmora.invoke('uninstall_service').catch(() => undefined)
    await velmora.invoke('stop_daemon').catch(() => undefined)
    await velmora.quit()
  }
  await caused.endAll()
  home?.remove()
})

async function pidShown(page: Page): Promise<number> {
  const text = await eventually(async () => {
    const shown = await page.locator('[data-testid="daemon-pid"]').textContent()
    return shown && /^PID: \d+$/.test(shown) ? shown : null
  }, 'a PID in the view')
  return Number(text.slice('PID: '.length))
}

describe('the service view', () => {
  it('starts the service, shows it connected with its PID and log lines, restarts and stops it', async () => {
    const context = await browser.newContext()
    const { page, errors } = await openView(context, velmora, 'zh-CN', 'daemon')
    await page.locator('[data-testid="daemon-view"]').waitFor()
    expect(await page.locator('[data-testid="integration-heading"]').textContent()).toBe('系统集成 (SYSTEMD)')
    expect(await page.locator('[data-testid="daemon-pid"]').textContent()).toBe('PID: -')
    expect(await page.locator('[data-testid="daemon-stop"]').isDisabled()).toBe(true)
    await screenshot(page, 'main-daemon-stopped-zh')

    await page.locator('[data-testid="daemon-power"]').click()
    await page.locator('[data-testid="daemon-ipc"]', { hasText: '已连接' }).waitFor(patience)
    const pid = await pidShown(page)
    caused.add(pid)
    expect((await status()).pid).toBe(pid)
    await page.locator('.log-message', { hasText: 'Daemon service initialized' }).first().waitFor(patience)
    expect(await page.locator('.log-badge').first().textContent()).toMatch(/^(INFO|WARN|ERROR)$/)
    expect(await page.locator('[data-testid="daemon-power"]').getAttribute('class')).toContain('running')
    await screenshot(page, 'main-daemon-running-zh')

    // A restart ends this service and starts another.
    await page.locator('[data-testid="daemon-restart"]').click()
    const restarted = await eventually(async () => {
      const shown = await page.locator('[data-testid="daemon-pid"]').textContent()
      const now = Number(/^PID: (\d+)$/.exec(shown ?? '')?.[1] ?? 0)
      return now !== 0 && now !== pid ? now : null
    }, 'a new PID after the restart')
    caused.add(restarted)
    expect(caused.running(pid)).toBe(false)
    await page.locator('[data-testid="daemon-ipc"]', { hasText: '已连接' }).waitFor(patience)

    await page.locator('[data-testid="daemon-stop"]').click()
    await page.locator('[data-testid="daemon-pid"]', { hasText: 'PID: -' }).waitFor(patience)
    await page.locator('[data-testid="daemon-ipc"]', { hasText: '未连接' }).waitFor(patience)
    expect(caused.running(restarted)).toBe(false)
    expect((await status()).running).toBe(false)
    // A stop that succeeded left no failure entry of the view's own.
    expect(await page.locator('.log-message', { hasText: '停止失败' }).count()).toBe(0)
    expect(errors).toEqual([])
    await context.close()
  })

  it('runs the service under the supervisor while registered, and the switch removes it', async () => {
    const context = await browser.newContext()
    const { page, errors } = await openView(context, velmora, 'en-US', 'daemon')
    const serviceSwitch = page.locator('[data-testid="service-switch"]')
    await page.locator('[data-testid="integration-heading"]', { hasText: 'System Integration (SYSTEMD)' }).waitFor()
    expect(await serviceSwitch.getAttribute('aria-checked')).toBe('false')

    await serviceSwitch.click()
    await page.locator('[data-testid="service-switch"][aria-checked="true"]:not([disabled])').waitFor(patience)
    caused.addRecords(home.jobRecords(LABEL))
    await page.locator('[data-testid="daemon-ipc"]', { hasText: 'Connected' }).waitFor(patience)
    const pid = await pidShown(page)
    caused.add(pid)
    expect(await status()).toMatchObject({ running: true, service_installed: true, pid })
    await screenshot(page, 'main-daemon-installed-en')

    await serviceSwitch.click()
    await page.locator('[data-testid="service-switch"][aria-checked="false"]:not([disabled])').waitFor(patience)
    await eventually(async () => !(await status()).running && !caused.running(pid), 'the service to end with its registration')
    expect((await status()).service_installed).toBe(false)
    await page.locator('[data-testid="daemon-pid"]', { hasText: 'PID: -' }).waitFor(patience)
    expect(errors).toEqual([])
    await context.close()
  })
})
