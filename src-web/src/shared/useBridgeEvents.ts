import { onBeforeUnmount, onMounted } from 'vue'
import { listen } from '../bridge'

export type EventPayloadHandler = (payload: unknown) => void

// Subscribes to back-end and bridge events one after the other when the component mounts, and
// stops every subscription when it goes, also one that settles only after that.
export function useBridgeEvents(handlers: Array<[string, EventPayloadHandler]>, afterSubscribed?: () => void): void {
  const stops: Array<() => void> = []
  let gone = false

  onMounted(async () => {
    for (const [name, handler] of handlers) {
      try {
        const stop = await listen(name, (event: { payload?: unknown }) => handler(event?.payload))
        if (gone) stop()
        else stops.push(stop)
      } catch (error) {
        console.error(`Failed to listen for ${name}:`, error)
      }
    }
    if (!gone) afterSubscribed?.()
  })

  onBeforeUnmount(() => {
    gone = true
    for (const stop of stops.splice(0)) stop()
  })
}
