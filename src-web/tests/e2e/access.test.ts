// The browser back end's guard and the pages it serves, seen from Chromium and from raw requests.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext } from 'playwright-core'
import { launchChromium, openPage, rawRequest, screenshot, TempHome, Velmora } from './harness'

let home: TempHome
let velmora: Velmora
let browser: Browser
let context: BrowserContext

beforeAll(async () => {
  home = new TempHome()
  velmora = await Velmora.start(home)
  browser = await launchChromium()
  context = await browser.newContext()
})

afterAll(async () => {
  await browser?.close()
  await velmora?.quit()
  home?.remove()
})

describe('the guard', () => {
  it('admits a request only with the token, the own host and the own origin', async () => {
    const host = `127.0.0.1:${velmora.port}`
    const token = velmora.token
    const cases: [string, string, string, Record<string, string>, number][] = [
      ['no token', 'GET', '/', { Host: host }, 403],
      ['a wrong token', 'GET', '/', { Host: host, 'X-Tarnwick-Token': 'wrong' }, 403],
      ['a wrong token in the address', 'GET', '/?token=wrong', { Host: host }, 403],
      ['a wrong cookie', 'GET', '/', { Host: host, Cookie: 'tarnwick_token=wrong' }, 403],
      ['the token', 'GET', '/', { Host: host, 'X-Tarnwick-Token': token }, 200],
      ['the cookie', 'GET', '/popover', { Host: host, Cookie: `tarnwick_token=${token}` }, 200],
      ['a host by name', 'GET', '/', { Host: `localhost:${velmora.port}`, 'X-Tarnwick-Token': token }, 403],
      ['another port', 'GET', '/', { Host: '127.0.0.1:1', 'X-Tarnwick-Token': token }, 403],
      ['no host', 'GET', '/', { 'X-Tarnwick-Token': token }, 403],
      ['a foreign origin', 'GET', '/', { Host: host, 'X-Tarnwick-Token': token, Origin: 'http://127.0.0.2:8080' }, 403],
      ['the own origin', 'GET', '/', { Host: host, 'X-Tarnwick-Token': token, Origin: velmora.origin }, 200],
      ['a command without token', 'POST', '/bridge/invoke/get_config', { Host: host }, 403],
      ['a command from a foreign origin', 'POST', '/bridge/invoke/get_config', { Host: host, Cookie: `tarnwick_token=${token}`, Origin: 'null' }, 403],
      ['a command with the cookie', 'POST', '/bridge/invoke/get_config', { Host: host, Cookie: `tarnwick_token=${token}` }, 200],
    ]
    const statuses = await Promise.all(
      cases.map(([, method, path, headers]) => rawRequest(velmora.port, path, { method, headers, body: method === 'POST' ? '{}' : undefined })),
    )
    expect(cases.map(([what], i) => [what, statuses[i].status])).toEqual(cases.map(([what, , , , status]) => [what, status]))
  })

  it('sets a strict HttpOnly cookie on the page load with the token, which scripts cannot read', async () => {
    const { page, errors } = await openPage(context, velmora.address())
    const cookies = await context.cookies(velmora.origin)
    expect(cookies).toEqual([
      expect.objectContaining({ name: 'tarnwick_token', value: velmora.token, httpOnly: true, sameSite: 'Strict', path: '/' }),
    ])
    expect(await page.evaluate(() => document.cookie)).toBe('')
    const status = await page.evaluate(async () => (await fetch('/bridge/invoke/get_config', { method: 'POST', body: '{}' })).status)
    expect(status).toBe(200)
    expect(errors).toEqual([])
    await page.close()

    const stranger = await browser.newContext()
    const refused = await (await stranger.newPage()).goto(`${velmora.origin}/popover`)
    expect(refused?.status()).toBe(403)
    await stranger.close()
  })
})

describe('the pages', () => {
  it.each([
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/popover', 'popover'],
    ['/popover.html', 'popover'],
    ['/popover/', 'popover'],
    ['/no/such/page', 'main'],
    ['/Popover', 'main'],
    ['/INDEX.HTML', 'main'],
  ])('%s serves the %s page, which loads without a console error', async (path, which) => {
    const size = which === 'popover' ? { width: 340, height: 480 } : undefined
    const { page, errors } = await openPage(context, `${velmora.origin}${path}`, size)
    await page.locator(which === 'popover' ? '#popover-app .popover' : '#app > *').first().waitFor()
    expect(await page.title()).toBe('Tarnwick')
    expect(await page.getAttribute('html', 'lang')).toBe('zh-CN')
    // Let a round of commands and one event arrive before judging the console.
    await page.waitForTimeout(2500)
    expect(errors).toEqual([])
    if (path === '/' || path === '/popover') await screenshot(page, which === 'main' ? 'main-window' : 'popover-start')
    await page.close()
  })
})
