// The pages' client of the desktop shell. Two back ends answer the same requests: the GTK shell
// through a script-message handler named "tarnwick", and the browser shell over HTTP on
// 127.0.0.1, authorised by the token in a header on every request. Every failure rejects with
// the error text (a string), so that views can show or log it unchanged.
import type { CommandAnswer, CommandArgs, CommandName, OptionalArgsCommand } from './commands'
import type { EventName, EventPayload } from './events'
import { errorText } from './shared/errorText'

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
  // A command and its answer as `commands.ts` declares them.
  invoke<C extends OptionalArgsCommand>(command: C): Promise<CommandAnswer<C>>
  invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>
  // An event and its payload as `events.ts` declares them.
  listen<E extends EventName>(event: E, handler: EventHandler<EventPayload<E>>): Promise<Unlisten>
  emit<E extends EventName>(event: E, payload: EventPayload<E>): Promise<void>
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
  location: { pathname: string; search?: string; hash?: string }
  history?: Pick<History, 'replaceState' | 'state'>
  localStorage?: Pick<Storage, 'getItem' | 'setItem'>
  fetch: typeof fetch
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

// The browser shell's token: taken from the page's address once, then kept in the origin's own
// storage, which no other port of 127.0.0.1 can read (a cookie would travel to all of them), so
// that a second window of the same origin finds it too.
export const tokenKey = 'token'
export const tokenHeader = 'X-Tarnwick-Token'

function tokenKeeper(host: BridgeHost): () => string {
  let kept = ''
  const stored = (): string | null => {
    try {
      return host.localStorage?.getItem(tokenKey) ?? null
    } catch (error) {
      console.error('Failed to read the access token from storage:', error)
      return null
    }
  }
  const params = new URLSearchParams(host.location.search ?? '')
  const fromAddress = params.get('token')
  if (fromAddress !== null) {
    kept = fromAddress
    try {
      host.localStorage?.setItem(tokenKey, fromAddress)
    } catch (error) {
      console.error('Failed to keep the access token in storage:', error)
    }
    // Off the address bar, out of the history and out of anything copied from there.
    params.delete('token')
    const rest = params.toString()
    host.history?.replaceState(host.history.state, '', `${host.location.pathname}${rest ? `?${rest}` : ''}${host.location.hash ?? ''}`)
  }
  // Read on every call, so that a page started before a newer address was opened in another
  // window picks up that window's token.
  return () => stored() ?? kept
}

interface StreamEvent {
  name: string
  data: string
}

// Cuts complete server-sent event frames off the front of `text`: "event:" names a frame,
// "data:" lines make up its payload, lines starting with ":" are comments, a blank line ends it.
export function takeFrames(text: string): { events: StreamEvent[]; rest: string } {
  const events: StreamEvent[] = []
  let at = 0
  for (;;) {
    const end = /\r?\n\r?\n|\r\r/.exec(text.slice(at))
    if (!end) break
    const frame = text.slice(at, at + end.index)
    at += end.index + end[0].length
    let name = 'message'
    const data: string[] = []
    for (const line of frame.split(/\r?\n|\r/)) {
      if (line === '' || line.startsWith(':')) continue
      const colon = line.indexOf(':')
      const field = colon < 0 ? line : line.slice(0, colon)
      let value = colon < 0 ? '' : line.slice(colon + 1)
      if (value.startsWith(' ')) value = value.slice(1)
      if (field === 'event') name = value
      else if (field === 'data') data.push(value)
    }
    if (data.length > 0) events.push({ name, data: data.join('\n') })
  }
  return { events, rest: text.slice(at) }
}

// How long a broken event stream waits before it tries again, as EventSource would.
export const reconnectDelay = 2000

function httpTransport(host: BridgeHost): Transport {
  const token = tokenKeeper(host)
  const deliveries = new Map<string, Set<(payload: unknown) => void>>()
  let streaming = false

  function dispatch({ name, data }: StreamEvent) {
    const set = deliveries.get(name)
    if (!set) return
    let payload: unknown
    try {
      payload = data === '' ? null : JSON.parse(data)
    } catch (error) {
      console.error(`Event ${name} carried no JSON payload:`, error)
      return
    }
    for (const deliver of [...set]) deliver(payload)
  }

  // One stream per page, opened with the first subscription and read for the page's life;
  // `fetch` rather than EventSource, which cannot send the token header.
  async function readStream() {
    const wait = (ms: number) => new Promise<void>((done) => setTimeout(done, ms))
    let reported = false
    for (;;) {
      try {
        const response = await host.fetch('/bridge/events', {
          headers: { [tokenHeader]: token(), Accept: 'text/event-stream' },
          credentials: 'omit',
          cache: 'no-store',
        })
        if (!response.ok || !response.body) throw new Error(`the shell answered ${response.status}`)
        reported = false
        const reader = response.body.getReader()
        const decoder = new TextDecoder()
        let text = ''
        for (;;) {
          const { value, done } = await reader.read()
          if (done) break
          const taken = takeFrames(text + decoder.decode(value, { stream: true }))
          text = taken.rest
          for (const event of taken.events) dispatch(event)
        }
      } catch {
        // Reported below, once per outage.
      }
      if (!reported) console.error('Event stream of the shell interrupted; reconnecting')
      reported = true
      await wait(reconnectDelay)
    }
  }

  return {
    label: labelFromPath(host.location.pathname),
    async send(route, body) {
      const isGet = route === 'version'
      const headers: Record<string, string> = { [tokenHeader]: token() }
      if (!isGet) headers['Content-Type'] = 'application/json'
      let response: Response
      try {
        response = await host.fetch(`/bridge/${route.split('/').map(encodeURIComponent).join('/')}`, {
          method: isGet ? 'GET' : 'POST',
          credentials: 'omit',
          headers,
          body: isGet ? undefined : JSON.stringify(body ?? null),
        })
      } catch (error) {
        throw `the shell did not answer: ${errorText(error)}`
      }
      return answerOf(response)
    },
    subscribe(name, deliver) {
      if (!streaming) {
        streaming = true
        void readStream()
      }
      let set = deliveries.get(name)
      if (!set) deliveries.set(name, (set = new Set()))
      set.add(deliver)
      return () => {
        set.delete(deliver)
        if (set.size === 0 && deliveries.get(name) === set) deliveries.delete(name)
      }
    },
  }
}

export function createBridge(host: BridgeHost): Bridge {
  const handler = host.webkit?.messageHandlers?.tarnwick
  const transport = handler ? gtkTransport(host, handler) : httpTransport(host)
  let nextListenerId = 1

  // Where the shell's JSON becomes a typed payload: the back end and `events.ts` declare the
  // same payloads.
  function listen<E extends EventName>(event: E, handler: EventHandler<EventPayload<E>>): Promise<Unlisten>
  async function listen(event: EventName, handler: EventHandler): Promise<Unlisten> {
    const id = nextListenerId++
    return transport.subscribe(event, (payload) => {
      // One failing handler must not keep the event from the others.
      try {
        handler({ event, id, payload })
      } catch (error) {
        console.error(`Listener of ${event} failed:`, error)
      }
    })
  }

  // Where the shell's JSON becomes a typed answer: the back end's command table and
  // `commands.ts` declare the same answers.
  function invoke<C extends OptionalArgsCommand>(command: C): Promise<CommandAnswer<C>>
  function invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>
  function invoke(command: CommandName, args: object = {}): Promise<unknown> {
    return transport.send(`invoke/${command}`, args)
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
    invoke,
    listen,
    emit: (event, payload) => transport.send(`emit/${event}`, payload).then(() => undefined),
    currentWindow: () => own,
    getVersion: () => transport.send('version', null).then((v) => String(v)),
    open: (address) => transport.send('open', address).then(() => undefined),
  }
}

// The page's one bridge, made at load so that the GTK shell finds its entry points on the page
// before it delivers the first event.
const shared = createBridge(window as unknown as BridgeHost)
const bridge = (): Bridge => shared

export const invoke: Bridge['invoke'] = shared.invoke
export const listen: Bridge['listen'] = (event, handler) => bridge().listen(event, handler)
export const emit: Bridge['emit'] = (event, payload) => bridge().emit(event, payload)
export const currentWindow = (): AppWindow => bridge().currentWindow()
export const getVersion = (): Promise<string> => bridge().getVersion()
export const open = (address: string): Promise<void> => bridge().open(address)
