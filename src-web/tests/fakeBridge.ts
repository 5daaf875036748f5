// A stand-in for src/bridge.ts in unit and component tests: commands answer from handlers the
// test installs, events are fired by the test, and every call is recorded.
//
//   vi.mock('../src/bridge', () => import('./fakeBridge'))
//   beforeEach(() => fake.reset())
//   fake.handle('list_ports', () => ({ ports: [], count: 0 }))
//   fake.fire('port-update', { ports: [], count: 0 })
import type { AppWindow, BridgeEvent, EventHandler, Unlisten } from '../src/bridge'

type CommandHandler = (args: Record<string, unknown>) => unknown

export interface Call {
  kind: 'invoke' | 'emit' | 'window' | 'version' | 'open'
  name: string
  args: unknown
}

class FakeBridge {
  calls: Call[] = []
  label = 'main'
  version = '0.1.0'
  private handlers = new Map<string, CommandHandler>()
  private listeners = new Map<string, Set<EventHandler>>()
  private focusHandlers = new Set<(focused: boolean) => void>()
  private nextId = 1
  // Names whose listen() rejects, for the paths where a subscription fails.
  refuseListen = new Set<string>()
  refuseWindow = new Set<string>()

  reset(): void {
    this.calls = []
    this.label = 'main'
    this.handlers.clear()
    this.listeners.clear()
    this.focusHandlers.clear()
    this.refuseListen.clear()
    this.refuseWindow.clear()
  }

  // A handler's thrown text (or a rejected promise) becomes the command's rejection.
  handle(command: string, handler: CommandHandler): void {
    this.handlers.set(command, handler)
  }

  invoked(command: string): unknown[] {
    return this.calls.filter((c) => c.kind === 'invoke' && c.name === command).map((c) => c.args)
  }

  windowOps(): string[] {
    return this.calls.filter((c) => c.kind === 'window').map((c) => c.name)
  }

  listening(event: string): number {
    return this.listeners.get(event)?.size ?? 0
  }

  fire(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) {
      handler({ event, id: 0, payload } as BridgeEvent)
    }
  }

  setFocus(focused: boolean): void {
    for (const handler of [...this.focusHandlers]) handler(focused)
  }

  async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ kind: 'invoke', name: command, args })
    const handler = this.handlers.get(command)
    if (!handler) throw `command ${command} not found`
    try {
      return (await handler(args)) as T
    } catch (error) {
      throw typeof error === 'string' ? error : String(error)
    }
  }

  async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    if (this.refuseListen.has(event)) throw `cannot listen for ${event}`
    let set = this.listeners.get(event)
    if (!set) this.listeners.set(event, (set = new Set()))
    const wrapped: EventHandler = (e) => handler({ ...e, id: this.nextId++ } as BridgeEvent<T>)
    set.add(wrapped)
    return () => set.delete(wrapped)
  }

  async emit(event: string, payload: unknown = null): Promise<void> {
    this.calls.push({ kind: 'emit', name: event, args: payload })
    this.fire(event, payload)
  }

  currentWindow(): AppWindow {
    const operation = async (name: string) => {
      this.calls.push({ kind: 'window', name, args: this.label })
      if (this.refuseWindow.has(name)) throw `operation ${name} is not permitted on window ${this.label}`
    }
    return {
      label: this.label,
      hide: () => operation('hide'),
      show: () => operation('show'),
      startDragging: () => operation('start-dragging'),
      toggleMaximize: () => operation('toggle-maximize'),
      onFocusChanged: async (handler) => {
        if (this.refuseListen.has('focus')) throw 'cannot follow the focus'
        this.focusHandlers.add(handler)
        return () => this.focusHandlers.delete(handler)
      },
    }
  }

  async getVersion(): Promise<string> {
    this.calls.push({ kind: 'version', name: 'version', args: null })
    return this.version
  }

  async open(address: string): Promise<void> {
    this.calls.push({ kind: 'open', name: 'open', args: address })
  }
}

export const fake = new FakeBridge()

// The module surface of src/bridge.ts, bound to the one fake.
export const invoke = fake.invoke.bind(fake)
export const listen = fake.listen.bind(fake)
export const emit = fake.emit.bind(fake)
export const currentWindow = fake.currentWindow.bind(fake)
export const getVersion = fake.getVersion.bind(fake)
export const open = fake.open.bind(fake)
