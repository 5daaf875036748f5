// The pages' client of the desktop shell. Two back ends answer the same requests: the GTK shell
// through a script-message handler named "tarnwick", and the browser shell over HTTP on
// 127.0.0.1, authorised by the cookie that the first page load set. Every failure rejects with
// the error text (a string), so that views can show or log it unchanged.

export interface BridgeEvent<T = unknown> {
  event: string
  id: number
  payload: T
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void
export type Unlisten = () => void

export interface AppWindow {
  readonly label: string
  hide(): Promise<void>
  show(): Promise<void>
  // Moves the window with the pointer while the primary button stays down.
  startDragging(): Promise<void>
  toggleMaximize(): Promise<void>
  // Calls the handler with true when the window gains focus and false when it loses it.
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
  currentWindow(): AppWindow
  getVersion(): Promise<string>
  open(address: string): Promise<void>
}

// What the GTK shell puts on the page before any script runs, and the two entry points through
// which it answers requests and delivers events.
interface ShellGlobal {
  label?: string
  reply?: (id: number, status: number, value: unknown) => void
  event?: (name: string, payload: unknown) => void
}

interface MessageHandler {
  postMessage(text: string): void
}

export interface BridgeHost {
  __TARNWICK__?: ShellGlobal
  webkit?: { messageHandlers?: { tarnwick?: MessageHandler } }
  location: { pathname: string }
  fetch: typeof fetch
  EventSource?: typeof EventSource
  addEventListener(type: 'focus' | 'blur', listener: () => void): void
  removeEventListener(type: 'focus' | 'blur', listener: () => void): void
}

// One request in the routes' common form: "invoke/<command>", "emit/<event>",
// "window/<label>/<operation>", "version", "open".
type Send = (route: string, body: unknown) => Promise<unknown>
// Starts delivering one event name to `deliver`; the returned function stops it.
type Subscribe = (name: string, deliver: (payload: unknown) => void) => () => void

interface Transport {
  send: Send
  subscribe: Subscribe
  label: string
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return JSON.stringify(error) ?? String(error)
}

function gtkTransport(host: BridgeHost, handler: MessageHandler): Transport {
  const shell: ShellGlobal = host.__TARNWICK__ ?? (host.__TARNWICK__ = {})
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: string) => void }>()
  const deliveries = new Map<string, Set<(payload: unknown) => void>>()
  let nextId = 1

  shell.reply = (id, status, value) => {
    const call = pending.get(id)
    if (!call) {
      console.error('Bridge reply for an unknown request:', id)
      return
    }
    pending.delete(id)
    if (status === 200) call.resolve(value)
    else call.reject(errorText(value))
  }
  shell.event = (name, payload) => {
    for (const deliver of [...(deliveries.get(name) ?? [])]) deliver(payload)
  }

  return {
    label: shell.label ?? 'main',
    send(route, body) {
      return new Promise((resolve, reject) => {
        const id = nextId++
        pending.set(id, { resolve, reject })
        try {
          handler.postMessage(JSON.stringify({ id, route, body: body ?? null }))
        } catch (error) {
          pending.delete(id)
          reject(errorText(error))
        }
      })
    },
    subscribe(name, deliver) {
      let set = deliveries.get(name)
      if (!set) deliveries.set(name, (set = new Set()))
      set.add(deliver)
      return () => {
        set.delete(deliver)
        if (set.size === 0) deliveries.delete(name)
      }
    },
  }
}

// The browser shell names a page's window after its path.
function labelFromPath(pathname: string): string {
  return pathname === '/popover' || pathname === '/popover.html' ? 'popover' : 'main'
}

async function answerOf(response: Response): Promise<unknown> {
  const text = await response.text()
  let value: unknown = text
  try {
    value = text === '' ? null : JSON.parse(text)
  } catch {
    // A body that is not JSON (a proxy's or server's own page) is passed on as text.
  }
  if (response.ok) return value
  throw errorText(value)
}

function httpTransport(host: BridgeHost): Transport {
  let source: EventSource | undefined
  const listeners = new Map<string, { deliveries: Set<(payload: unknown) => void>; onMessage: (e: MessageEvent) => void }>()

  // One stream per page, opened with the first subscription; EventSource reconnects by itself.
  function stream(): EventSource {
    if (source) return source
    if (!host.EventSource) throw 'this page cannot receive events: EventSource is missing'
    source = new host.EventSource('/bridge/events')
    let reported = false
    source.addEventListener('open', () => (reported = false))
    source.addEventListener('error', () => {
      // Reported once per outage, not for every reconnection attempt.
      if (!reported) console.error('Event stream of the shell interrupted; reconnecting')
      reported = true
    })
    return source
  }

  return {
    label: labelFromPath(host.location.pathname),
    async send(route, body) {
      const isGet = route === 'version'
      let response: Response
      try {
        response = await host.fetch(`/bridge/${route.split('/').map(encodeURIComponent).join('/')}`, {
          method: isGet ? 'GET' : 'POST',
          credentials: 'same-origin',
          headers: isGet ? undefined : { 'Content-Type': 'application/json' },
          body: isGet ? undefined : JSON.stringify(body ?? null),
        })
      } catch (error) {
        throw `the shell did not answer: ${errorText(error)}`
      }
      return answerOf(response)
    },
    subscribe(name, deliver) {
      const events = stream()
      let entry = listeners.get(name)
      if (!entry) {
        const deliveries = new Set<(payload: unknown) => void>()
        const onMessage = (message: MessageEvent) => {
          let payload: unknown
          try {
            payload = message.data === '' ? null : JSON.parse(message.data)
          } catch (error) {
            console.error(`Event ${name} carried no JSON payload:`, error)
            return
          }
          for (const d of [...deliveries]) d(payload)
        }
        entry = { deliveries, onMessage }
        listeners.set(name, entry)
        events.addEventListener(name, onMessage)
      }
      const { deliveries, onMessage } = entry
      deliveries.add(deliver)
      return () => {
        deliveries.delete(deliver)
        if (deliveries.size === 0 && listeners.get(name) === entry) {
          listeners.delete(name)
          events.removeEventListener(name, onMessage)
        }
      }
    },
  }
}

export function createBridge(host: BridgeHost): Bridge {
  const handler = host.webkit?.messageHandlers?.tarnwick
  const transport = handler ? gtkTransport(host, handler) : httpTransport(host)
  let nextListenerId = 1

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const id = nextListenerId++
    return transport.subscribe(event, (payload) => {
      // One failing handler must not keep the event from the others.
      try {
        handler({ event, id, payload: payload as T })
      } catch (error) {
        console.error(`Listener of ${event} failed:`, error)
      }
    })
  }

  function windowOperation(label: string, operation: string, args: unknown = null): Promise<void> {
    return transport.send(`window/${label}/${operation}`, args).then(() => undefined)
  }

  const own: AppWindow = {
    label: transport.label,
    hide: () => windowOperation(transport.label, 'hide'),
    show: () => windowOperation(transport.label, 'show'),
    startDragging: () => windowOperation(transport.label, 'start-dragging'),
    toggleMaximize: () => windowOperation(transport.label, 'toggle-maximize'),
    // The shell moves the keyboard focus into the web view with the window, so the page's own
    // focus and blur events are the window's.
    async onFocusChanged(handler) {
      const focused = () => handler(true)
      const blurred = () => handler(false)
      host.addEventListener('focus', focused)
      host.addEventListener('blur', blurred)
      return () => {
        host.removeEventListener('focus', focused)
        host.removeEventListener('blur', blurred)
      }
    },
  }

  return {
    invoke: <T>(command: string, args: Record<string, unknown> = {}) =>
      transport.send(`invoke/${command}`, args) as Promise<T>,
    listen,
    emit: (event, payload = null) => transport.send(`emit/${event}`, payload).then(() => undefined),
    currentWindow: () => own,
    getVersion: () => transport.send('version', null).then((v) => String(v)),
    open: (address) => transport.send('open', address).then(() => undefined),
  }
}

// The page's one bridge, made at load so that the GTK shell finds its entry points on the page
// before it delivers the first event.
const shared = createBridge(window as unknown as BridgeHost)
const bridge = (): Bridge => shared

export const invoke = <T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> =>
  bridge().invoke<T>(command, args)
export const listen = <T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> =>
  bridge().listen<T>(event, handler)
export const emit = (event: string, payload?: unknown): Promise<void> => bridge().emit(event, payload)
export const currentWindow = (): AppWindow => bridge().currentWindow()
export const getVersion = (): Promise<string> => bridge().getVersion()
export const open = (address: string): Promise<void> => bridge().open(address)
