import { afterEach, describe, expect, it, vi } from 'vitest'
import { createBridge, reconnectDelay, takeFrames, tokenHeader, tokenKey, type BridgeEvent, type BridgeHost } from '../src/bridge'

function baseHost(pathname = '/'): BridgeHost {
  const target = new EventTarget()
  return {
    location: { pathname },
    fetch: () => Promise.reject(new Error('no fetch in this test')),
    addEventListener: (type, listener) => target.addEventListener(type, listener),
    removeEventListener: (type, listener) => target.removeEventListener(type, listener),
    dispatchEvent: (event: Event) => target.dispatchEvent(event),
  } as BridgeHost
}

afterEach(() => vi.restoreAllMocks())

describe('GTK back end', () => {
  function gtkHost(label = 'popover') {
    const posted: { id: number; route: string; body: unknown }[] = []
    const host = baseHost('/index.html')
    host.__TARNWICK__ = { label }
    host.webkit = { messageHandlers: { tarnwick: { postMessage: (text: string) => posted.push(JSON.parse(text)) } } }
    const bridge = createBridge(host)
    const reply = (id: number, status: number, value: unknown) => host.__TARNWICK__!.reply!(id, status, value)
    return { host, bridge, posted, reply }
  }

  it('sends each route with a fresh id and settles every call by its own reply', async () => {
    const { bridge, posted, reply } = gtkHost()
    const ports = bridge.invoke('list_ports')
    const kill = bridge.invoke('kill_port', { port: 3000, force: false })
    const hide = bridge.currentWindow().hide()
    const version = bridge.getVersion()
    const opened = bridge.open('https://example.org/')
    const emitted = bridge.emit('tarnwick:show-port-detail', { port: { port: 3000 } })

    expect(posted.map(({ route, body }) => [route, body])).toEqual([
      ['invoke/list_ports', {}],
      ['invoke/kill_port', { port: 3000, force: false }],
      ['window/popover/hide', null],
      ['version', null],
      ['open', 'https://example.org/'],
      ['emit/tarnwick:show-port-detail', { port: { port: 3000 } }],
    ])
    const ids = posted.map((m) => m.id)
    expect(new Set(ids).size).toBe(ids.length)
    expect(ids.every((id) => Number.isInteger(id) && id > 0)).toBe(true)

    // Answers arrive in any order.
    reply(ids[3], 200, '0.1.0')
    reply(ids[1], 400, '端口 3000 未找到')
    reply(ids[0], 200, { ports: [], count: 0 })
    reply(ids[2], 403, 'operation hide is not permitted on window popover')
    reply(ids[4], 200, null)
    reply(ids[5], 200, null)
    await expect(version).resolves.toBe('0.1.0')
    await expect(kill).rejects.toBe('端口 3000 未找到')
    await expect(ports).resolves.toEqual({ ports: [], count: 0 })
    await expect(hide).rejects.toBe('operation hide is not permitted on window popover')
    await expect(opened).resolves.toBeUndefined()
    await expect(emitted).resolves.toBeUndefined()
  })

  it('takes the label the shell injected and rejects 404 with its text', async () => {
    const { bridge, posted, reply } = gtkHost('main')
    expect(bridge.currentWindow().label).toBe('main')
    // @ts-expect-error: a name outside the command table, which the type check refuses
    const call = bridge.invoke('no_such_command')
    reply(posted[0].id, 404, 'command no_such_command not found')
    await expect(call).rejects.toBe('command no_such_command not found')
  })

  const cyclic: Record<string, unknown> = { code: 3 }
  cyclic.self = cyclic
  it.each([
    ['a text', '端口 1 未找到', '端口 1 未找到'],
    ['an error', new Error('refused'), 'refused'],
    ['a record with a message', { message: 'gone' }, 'gone'],
    ['a record', { code: 3 }, '{"code":3}'],
    ['a record that holds itself', cyclic, '[object Object]'],
  ])('rejects a refused call with the text of %s', async (_, value, text) => {
    const { bridge, posted, reply } = gtkHost()
    const call = bridge.invoke('list_ports')
    reply(posted[0].id, 400, value)
    await expect(call).rejects.toBe(text)
  })

  it('rejects with a text when the message cannot be posted', async () => {
    const host = baseHost()
    host.webkit = {
      messageHandlers: {
        tarnwick: {
          postMessage: () => {
            throw new Error('handler gone')
          },
        },
      },
    }
    await expect(createBridge(host).invoke('list_ports')).rejects.toBe('handler gone')
  })

  it('delivers events by name to every listener until it stops listening', async () => {
    const { host, bridge } = gtkHost()
    const seen: BridgeEvent[] = []
    const failing = vi.fn(() => {
      throw new Error('listener bug')
    })
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    await bridge.listen('port-update', failing)
    const stop = await bridge.listen('port-update', (e) => seen.push(e))
    host.__TARNWICK__!.event!('port-update', { count: 1 })
    host.__TARNWICK__!.event!('idle-warning', { pid: 1 })
    stop()
    host.__TARNWICK__!.event!('port-update', { count: 2 })

    expect(seen).toHaveLength(1)
    expect(seen[0]).toMatchObject({ event: 'port-update', payload: { count: 1 } })
    expect(typeof seen[0].id).toBe('number')
    expect(failing).toHaveBeenCalledTimes(2)
    expect(errors).toHaveBeenCalled()
  })

  it('logs a reply for an id it never sent instead of failing', () => {
    const { reply } = gtkHost()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    expect(() => reply(99, 200, null)).not.toThrow()
    expect(errors).toHaveBeenCalled()
  })
})

describe('browser back end', () => {
  interface Sent {
    url: string
    method: string
    body: unknown
    credentials: RequestCredentials | undefined
    token: string | undefined
  }

  function httpHost(pathname: string, answer: (url: string) => Response | Promise<Response>) {
    const sent: Sent[] = []
    const host = baseHost(pathname)
    host.fetch = (async (url: string, init: RequestInit = {}) => {
      sent.push({
        url,
        method: init.method ?? 'GET',
        body: init.body === undefined ? undefined : JSON.parse(init.body as string),
        credentials: init.credentials,
        token: (init.headers as Record<string, string> | undefined)?.[tokenHeader],
      })
      return answer(url)
    }) as typeof fetch
    return { host, sent }
  }

  // A page's storage and address bar, as the browser keeps them for one origin.
  function withAddress(host: BridgeHost, search: string, storage = new Map<string, string>()) {
    const replaced: string[] = []
    host.location = { pathname: host.location.pathname, search, hash: '#top' }
    host.history = {
      state: null,
      replaceState: (_state: unknown, _title: string, url?: string | URL | null) => replaced.push(String(url)),
    }
    host.localStorage = { getItem: (key) => storage.get(key) ?? null, setItem: (key, value) => void storage.set(key, value) }
    return { replaced, storage }
  }

  const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status })

  it.each([
    ['/popover', 'popover'],
    ['/popover.html', 'popover'],
    ['/', 'main'],
    ['/index.html', 'main'],
    ['/Popover', 'main'],
    ['/no/such/page', 'main'],
  ])('names the window of %s "%s"', (pathname, label) => {
    expect(createBridge(baseHost(pathname)).currentWindow().label).toBe(label)
  })

  it('speaks the HTTP routes with the token header and passes results and error texts on', async () => {
    const { host, sent } = httpHost('/popover', (url) => {
      if (url === '/bridge/invoke/list_ports') return json({ ports: [], count: 0 })
      if (url === '/bridge/invoke/kill_port') return json('端口 1 未找到', 400)
      if (url === '/bridge/invoke/nope') return json('command nope not found', 404)
      if (url === '/bridge/window/popover/show') return json('operation show is not permitted on window popover', 403)
      if (url === '/bridge/version') return json('0.1.0')
      return json(null)
    })
    withAddress(host, '?token=abc')
    const bridge = createBridge(host)

    await expect(bridge.invoke('list_ports')).resolves.toEqual({ ports: [], count: 0 })
    await expect(bridge.invoke('kill_port', { port: 1, force: false })).rejects.toBe('端口 1 未找到')
    // @ts-expect-error: a name outside the command table, which the type check refuses
    await expect(bridge.invoke('nope')).rejects.toBe('command nope not found')
    await expect(bridge.currentWindow().show()).rejects.toBe('operation show is not permitted on window popover')
    await expect(bridge.currentWindow().hide()).resolves.toBeUndefined()
    await expect(bridge.getVersion()).resolves.toBe('0.1.0')
    await expect(bridge.open('https://example.org/')).resolves.toBeUndefined()
    await expect(bridge.emit('tarnwick:navigate', { view: 'history' })).resolves.toBeUndefined()

    expect(sent.map((s) => [s.method, s.url, s.body])).toEqual([
      ['POST', '/bridge/invoke/list_ports', {}],
      ['POST', '/bridge/invoke/kill_port', { port: 1, force: false }],
      ['POST', '/bridge/invoke/nope', {}],
      ['POST', '/bridge/window/popover/show', null],
      ['POST', '/bridge/window/popover/hide', null],
      ['GET', '/bridge/version', undefined],
      ['POST', '/bridge/open', 'https://example.org/'],
      ['POST', '/bridge/emit/tarnwick%3Anavigate', { view: 'history' }],
    ])
    expect(sent.every((s) => s.token === 'abc' && s.credentials === 'omit')).toBe(true)
  })

  it('takes the token from the address once, keeps it in storage and clears it from the address', async () => {
    const { host, sent } = httpHost('/', () => json(null))
    const { replaced, storage } = withAddress(host, '?view=history&token=abc')
    await createBridge(host).invoke('get_config')
    expect(storage.get(tokenKey)).toBe('abc')
    expect(replaced).toEqual(['/?view=history#top'])

    // A second window of the origin has no token in its address and finds it in storage, and a
    // token that a newer address stored meanwhile is the one it sends.
    const second = httpHost('/popover', () => json(null))
    const secondPage = withAddress(second.host, '', storage)
    const bridge = createBridge(second.host)
    await bridge.invoke('list_ports')
    storage.set(tokenKey, 'newer')
    await bridge.invoke('list_ports')
    expect(secondPage.replaced).toEqual([])
    expect([...sent, ...second.sent].map((s) => s.token)).toEqual(['abc', 'abc', 'newer'])
  })

  it('rejects with a text when the shell does not answer or answers with no JSON', async () => {
    const down = httpHost('/', () => Promise.reject(new TypeError('Failed to fetch')))
    await expect(createBridge(down.host).invoke('list_ports')).rejects.toBe('the shell did not answer: Failed to fetch')
    const refused = httpHost('/', () => new Response('forbidden page', { status: 403 }))
    await expect(createBridge(refused.host).invoke('list_ports')).rejects.toBe('forbidden page')
  })

  // An event stream whose bytes the test pushes in pieces of its own choosing.
  function streamingHost() {
    const streams: { token: string | undefined; push: (text: string) => void; end: () => void }[] = []
    const host = baseHost('/')
    withAddress(host, '?token=abc')
    host.fetch = (async (url: string, init: RequestInit = {}) => {
      expect(url).toBe('/bridge/events')
      let controller!: ReadableStreamDefaultController<Uint8Array>
      const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) })
      const encoder = new TextEncoder()
      streams.push({
        token: (init.headers as Record<string, string>)[tokenHeader],
        push: (text) => controller.enqueue(encoder.encode(text)),
        end: () => controller.close(),
      })
      return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } })
    }) as typeof fetch
    return { host, streams }
  }

  const settle = () => new Promise((r) => setTimeout(r, 0))

  it('reads one event stream per page and dispatches its frames by name', async () => {
    const { host, streams } = streamingHost()
    const bridge = createBridge(host)
    const updates: unknown[] = []
    const warnings: unknown[] = []
    const stopUpdates = await bridge.listen('port-update', (e) => updates.push(e.payload))
    await bridge.listen('idle-warning', (e) => warnings.push(e.payload))
    await settle()
    expect(streams.map((s) => s.token)).toEqual(['abc'])

    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const [stream] = streams
    // Frames split anywhere, a comment, a payload that is no JSON and an event nobody hears.
    stream.push('event: port-update\nda')
    stream.push('ta: {"count":1}\n\n: keep-alive\n\nevent: port-update\ndata: not json\n\n')
    stream.push('event: idle-warning\ndata: {"pid":7}\n\nevent: toggle-pause\ndata: null\n\n')
    await settle()
    stopUpdates()
    stream.push('event: port-update\ndata: {"count":2}\n\n')
    await settle()

    expect(updates).toEqual([{ count: 1 }])
    expect(warnings).toEqual([{ pid: 7 }])
    expect(errors).toHaveBeenCalledTimes(1)
  })

  it('reconnects with the token after the stream ends and reports each outage once', async () => {
    vi.useFakeTimers()
    try {
      const { host, streams } = streamingHost()
      const seen: unknown[] = []
      await createBridge(host).listen('port-update', (e) => seen.push(e.payload))
      await vi.advanceTimersByTimeAsync(0)
      const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
      streams[0].end()
      await vi.advanceTimersByTimeAsync(reconnectDelay)
      expect(streams.map((s) => s.token)).toEqual(['abc', 'abc'])
      streams[1].push('event: port-update\ndata: {"count":3}\n\n')
      await vi.advanceTimersByTimeAsync(0)
      expect(seen).toEqual([{ count: 3 }])
      expect(errors).toHaveBeenCalledTimes(1)
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    ['data: 1\n\n', [{ name: 'message', data: '1' }], ''],
    ['event: a\ndata: 1\ndata: 2\n\nevent: b', [{ name: 'a', data: '1\n2' }], 'event: b'],
    ['event: a\r\ndata:x\r\n\r\n', [{ name: 'a', data: 'x' }], ''],
    ['event: only-a-name\n\n', [], ''],
  ])('cuts the frames of %j', (text, events, rest) => {
    expect(takeFrames(text)).toEqual({ events, rest })
  })

  it('follows the page focus as the window focus', async () => {
    const host = baseHost('/popover')
    const changes: boolean[] = []
    const stop = await createBridge(host)
      .currentWindow()
      .onFocusChanged((f) => changes.push(f))
    const dispatch = (host as unknown as EventTarget).dispatchEvent
    dispatch(new Event('focus'))
    dispatch(new Event('blur'))
    stop()
    dispatch(new Event('blur'))
    expect(changes).toEqual([true, false])
  })
})
