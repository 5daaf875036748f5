// The browser back end's guard and the pages it serves, seen from Chromium and from raw requests:
// the token never leaves the origin, the pages cannot be framed, and they run under their policy.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext } from 'playwright-core'
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { eventually, launchChromium, openPage, rawRequest, screenshot, TempHome, Velmora } from './harness'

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

// Another user's server on another port of 127.0.0.1, as the browser sees it: it records every
// request it gets, and its page tries to frame velmora's.
class Neighbour {
  readonly seen: { url: string; headers: Record<string, string | string[] | undefined> }[] = []
  private constructor(private readonly server: Server) {}

  static async start(framed: string): Promise<Neighbour> {
    const server = createServer()
    const neighbour = new Neighbour(server)
    server.on('request', (request, response) => {
      neighbour.seen.push({ url: request.url ?? '', headers: request.headers })
      request.resume()
      const page = request.url === '/frame' ? `<iframe src="${framed}"></iframe>` : '<p>neighbour</p>'
      response.writeHead(200, { 'Content-Type': 'text/html' }).end(page)
    })
    await new Promise<void>((ready, fail) => {
      server.once('error', fail)
      server.listen(0, '127.0.0.1', ready)
    })
    return neighbour
  }

  get origin(): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}`
  }

  // Ends the connections the browser keeps or opened ahead without a request, which would
  // otherwise hold the close until they time out.
  stop(): Promise<void> {
    const closed = new Promise<void>((done) => this.server.close(() => done()))
    this.server.closeAllConnections()
    return closed
  }
}

describe('the guard', () => {
  it('admits a bridge request only with the token header, the own host and the own origin', async () => {
    const host = `127.0.0.1:${velmora.port}`
    const token = velmora.token
    const cases: [string, string, string, Record<string, string>, number][] = [
      // The pages are the same for everyone; they find the token in their storage.
      ['a page without a token', 'GET', '/popover', { Host: host }, 200],
      ['a page with a wrong token in the address', 'GET', '/?token=wrong', { Host: host }, 403],
      ['a page with a wrong token', 'GET', '/', { Host: host, 'X-Tarnwick-Token': 'wrong' }, 403],
      ['a page by host name', 'GET', '/', { Host: `localhost:${velmora.port}` }, 403],
      ['a page for another port', 'GET', '/', { Host: '127.0.0.1:1' }, 403],
      ['a page without a host', 'GET', '/', {}, 403],
      ['a page framed by a foreign origin', 'GET', '/', { Host: host, Origin: 'http://127.0.0.2:8080' }, 403],
      ['a command with the token', 'POST', '/bridge/invoke/get_config', { Host: host, 'X-Tarnwick-Token': token }, 200],
      [
        'a command from the own origin',
        'POST',
        '/bridge/invoke/get_config',
        { Host: host, 'X-Tarnwick-Token': token, Origin: velmora.origin },
        200,
      ],
      ['a command without token', 'POST', '/bridge/invoke/get_config', { Host: host }, 403],
      [
        'a command with the token as a cookie',
        'POST',
        '/bridge/invoke/get_config',
        { Host: host, Cookie: `tarnwick_token=${token}` },
        403,
      ],
      ['a command with the token in the address', 'POST', `/bridge/invoke/get_config?token=${token}`, { Host: host }, 403],
      [
        'a command from a foreign origin',
        'POST',
        '/bridge/invoke/get_config',
        { Host: host, 'X-Tarnwick-Token': token, Origin: 'null' },
        403,
      ],
      ['the event stream without token', 'GET', '/bridge/events', { Host: host }, 403],
    ]
    const statuses = await Promise.all(
      cases.map(([, method, path, headers]) =>
        rawRequest(velmora.port, path, { method, headers, body: method === 'POST' ? '{}' : undefined }),
      ),
    )
    expect(cases.map(([what], i) => [what, statuses[i].status])).toEqual(cases.map(([what, , , , status]) => [what, status]))
  })

  it('keeps the token in the origin’s storage, off the address bar, and sends it to no other local server', async () => {
    const neighbour = await Neighbour.start(velmora.origin)
    try {
      const main = await openPage(context, velmora.address())
      await main.page.locator('#app > *').first().waitFor()
      expect(main.page.url()).toBe(`${velmora.origin}/`)
      expect(await main.page.evaluate(() => localStorage.getItem('token'))).toBe(velmora.token)
      expect(await context.cookies()).toEqual([])

      // A second window of the same origin, opened without the token, works from its storage.
      const popover = await openPage(context, `${velmora.origin}/popover`, { width: 340, height: 480 })
      await popover.page.locator('#popover-app .popover').waitFor()
      const version = await popover.page.evaluate(async () => {
        const answer = await fetch('/bridge/version', { headers: { 'X-Tarnwick-Token': localStorage.getItem('token') ?? '' } })
        return answer.json()
      })
      expect(version).toBe('0.1.0')

      expect([...main.errors, ...popover.errors]).toEqual([])

      // The same browser then goes to the neighbour, from velmora's page and directly.
      await main.page.evaluate((to) => void setTimeout(() => (location.href = to), 0), `${neighbour.origin}/from-velmora`)
      await main.page.waitForURL(`${neighbour.origin}/from-velmora`)
      const direct = await openPage(context, `${neighbour.origin}/direct`)
      await direct.page.evaluate(() => fetch('/fetched', { credentials: 'include' }))
      const paths = neighbour.seen.map((r) => r.url)
      expect(paths).toEqual(expect.arrayContaining(['/from-velmora', '/direct', '/fetched']))
      for (const seen of neighbour.seen) {
        expect(seen.headers.cookie, seen.url).toBeUndefined()
        expect(JSON.stringify(seen), seen.url).not.toContain(velmora.token)
      }
      for (const page of [main.page, popover.page, direct.page]) await page.close()
    } finally {
      await neighbour.stop()
    }

    // A browser that never opened the address gets the pages but no answer from the bridge.
    const stranger = await browser.newContext()
    const page = await stranger.newPage()
    await page.goto(`${velmora.origin}/popover`)
    expect(await page.evaluate(async () => (await fetch('/bridge/invoke/get_config', { method: 'POST', body: '{}' })).status)).toBe(
      403,
    )
    await stranger.close()
  })

  it('cannot be framed by a page on another port', async () => {
    const neighbour = await Neighbour.start(velmora.address())
    try {
      const page = await context.newPage()
      await page.goto(`${neighbour.origin}/frame`)
      const frame = await eventually(() => page.frames().find((f) => f !== page.mainFrame()), 'the frame')
      await page.waitForTimeout(500)
      expect(frame.url()).not.toContain(velmora.origin)
      expect(
        await frame
          .locator('#app')
          .count()
          .catch(() => 0),
      ).toBe(0)
      await page.close()
    } finally {
      await neighbour.stop()
    }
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
    await page
      .locator(which === 'popover' ? '#popover-app .popover' : '#app > *')
      .first()
      .waitFor()
    expect(await page.title()).toBe('Tarnwick')
    expect(await page.getAttribute('html', 'lang')).toBe('zh-CN')
    // Let a round of commands and one event arrive before judging the console.
    await page.waitForTimeout(2500)
    expect(errors).toEqual([])
    if (path === '/' || path === '/popover') await screenshot(page, which === 'main' ? 'main-window' : 'popover-start')
    await page.close()
  })
})
