// The events between the shell and the pages, each with its payload, as `commands.ts` declares
// the commands: the type check refuses a misspelt event name and a payload member of the wrong
// name or type, on the listening side and on the emitting side alike.
import type { PortListResponse } from './commands'
import type { DetailPort } from './shared/portTypes'

// A process that the idle supervisor is about to end, with the seconds it has left.
export interface IdleWarning {
  pid: number
  process_name: string
  grace_remaining_secs: number
}

export interface Events {
  // Every scan of the background loop that succeeded: the whole list. A failed scan sends
  // nothing; the pages learn of it from "list_ports", which then answers with its error.
  'port-update': PortListResponse
  'idle-warning': IdleWarning
  // The tray's pause item was chosen.
  'toggle-pause': null
  // The main window shows the named view.
  'tarnwick:navigate': { view: string }
  // The main window shows the dashboard with the detail of this row (the popover's request).
  'tarnwick:show-port-detail': { port: DetailPort }
}

export type EventName = keyof Events
// A map of its own, so that a generic event's payload stays that event's.
type PayloadTable = { [E in EventName]: Events[E] }
export type EventPayload<E extends EventName> = PayloadTable[E]
