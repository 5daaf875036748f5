import { onBeforeUnmount, onMounted } from 'vue'
import { listen, type Unlisten } from '../bridge'

export type EventPayloadHandler = (payload: unknown) => void

// A back-end or bridge event with its handler, or another source of the shell (such as the own
// window's focus) that settles with the function that stops it. `failure` is the console text for
// a subscription that could not be made; an event without one is named in the text instead.
export type Subscription =
  [event: string, handler: EventPayloadHandler, failure?: string] | { start: () => Promise<Unlisten>; failure: string }

function started(subscription: Subscription): { start: () => Promise<Unlisten>; failure: string } {
  if (!Array.isArray(subscription)) return subscription
  const [name, handler, failure] = subscription
  return {
    start: () => listen(name, (event: { payload?: unknown }) => handler(event?.payload)),
    failure: failure ?? `Failed to listen for ${name}:`,
  }
}

// Subscribes one after the other when the component mounts, after `first` when it is given, and
// stops every subscription when the component goes, also one that settles only after that.
export function useBridgeEvents(subscriptions: Subscription[], first?: () => Promise<unknown>): void {
  const stops: Array<() => void> = []
  let gone = false

  onMounted(async () => {
    await first?.()
    for (const { start, failure } of subscriptions.map(started)) {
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
