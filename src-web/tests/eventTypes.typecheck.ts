// Type-level checks of the event map, run by the build's vue-tsc (this file holds no tests of
// Vitest's): each line marked @ts-expect-error must fail the type check, or the check fails.
import type { Bridge } from '../src/bridge'
import { onEvent } from '../src/shared/useBridgeEvents'
import { useWindowEvent } from '../src/shared/useWindowEvent'

export function listening(bridge: Bridge): void {
  void bridge.listen('port-update', (event) => event.payload.ports.length + event.payload.count)
  void bridge.listen('idle-warning', (event) => event.payload.process_name.trim())
  // @ts-expect-error a misspelt event name
  void bridge.listen('port-updates', () => undefined)
  // @ts-expect-error a payload member the event does not have
  void bridge.listen('idle-warning', (event) => event.payload.name)
  // @ts-expect-error a payload member of another type
  void bridge.listen('tarnwick:navigate', (event) => event.payload.view.toFixed())
}

export function emitting(bridge: Bridge): void {
  void bridge.emit('tarnwick:navigate', { view: 'history' })
  void bridge.emit('tarnwick:show-port-detail', { port: { port: 3000 } })
  // @ts-expect-error a misspelt event name
  void bridge.emit('tarnwick:navigat', { view: 'history' })
  // @ts-expect-error a misspelt payload member
  void bridge.emit('tarnwick:navigate', { veiw: 'history' })
  // @ts-expect-error a payload member of another type
  void bridge.emit('tarnwick:navigate', { view: 3 })
}

export function subscribing(): void {
  onEvent('idle-warning', (payload) => payload.grace_remaining_secs.toFixed())
  // @ts-expect-error a misspelt event name
  onEvent('idle-warnings', () => undefined)
  // @ts-expect-error a payload member the event does not have
  onEvent('port-update', (payload) => payload.rows)
}

export function windowEvents(): void {
  useWindowEvent('keydown', (event) => event.key.length + Number(event.isComposing))
  useWindowEvent('tarnwick:categories-changed', (event) => event.type)
  // @ts-expect-error a key event has no pointer position
  useWindowEvent('keydown', (event) => event.clientX)
  // @ts-expect-error a misspelt window event
  useWindowEvent('tarnwick:category-changed', () => undefined)
}
