import { onBeforeUnmount, onMounted } from 'vue'
import { guard } from './guard'

// Runs `step` again `intervalMs` after each run ends, but only while the page is visible: a
// hidden page lets its pending run go, and showing the page runs a step at once. The first
// run comes `intervalMs` after mounting, whatever the visibility. Runs never overlap.
export function usePollTimer(step: () => Promise<void>, intervalMs: number): void {
  let pending: ReturnType<typeof setTimeout> | null = null
  let running = false
  let stopped = false

  function cancel(): void {
    if (pending !== null) clearTimeout(pending)
    pending = null
  }

  function schedule(): void {
    cancel()
    if (!stopped) pending = setTimeout(run, intervalMs)
  }

  async function run(): Promise<void> {
    pending = null
    if (running) return
    running = true
    await guard('Failed to refresh:', step)
    if (document.visibilityState === 'visible') schedule()
    running = false
  }

  function onVisibility(): void {
    if (document.visibilityState === 'visible') void run()
    else cancel()
  }

  onMounted(() => {
    schedule()
    document.addEventListener('visibilitychange', onVisibility)
  })

  onBeforeUnmount(() => {
    stopped = true
    cancel()
    document.removeEventListener('visibilitychange', onVisibility)
  })
}
