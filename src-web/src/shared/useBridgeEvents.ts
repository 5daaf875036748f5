import { onBeforeUnmount, onMounted } from 'vue'
import { listen, type Unlisten } from '../bridge'
import type { EventName, EventPayload } from '../events'

// A source of the shell (a back-end or bridge event, or the own window's focus) that settles with
// the function that stops it. `failure` is the console text for a subscription that could not be
// made.
export interface Subscription {
  start: () => Promise<Unlisten>
  failure: string
}

// The subscription to an event, with the handler of its payload as `events.ts` declares it; an
// event without a `failure` text is named in the text instead.
export function onEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
  failure = `Failed to listen for ${event}:`,
): Subscription {
  return { start: () => listen(event, (e) => handler(e.payload)), failure }
}

// Subscribes one after the other when the component mounts, after `first` when it is given, and
// stops every subscription when the component goes, also one that settles only after that.
export function useBridgeEvents(subscriptions: Subscription[], first?: () => Promise<unknown>): void {
  const stops: Array<() => void> = []
  let gone = false

  onMounted(async () => {
    await first?.()
    for (const { start, failure } of subscriptions) {
      try {
        const stop = await start()
        if (gone) stop()
        else stops.push(stop)
      } catch (error) {
        console.error(failure, error)
      }
    }
  })

  onBeforeUnmount(() => {
    gone = true
    for (const stop of stops.splice(0)) stop()
  })
}
