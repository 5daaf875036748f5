import { onBeforeUnmount, onMounted } from 'vue'

// Calls `tick` every `intervalMs` (and once at once unless `immediate` is false) until the
// component goes.
export function useInterval(tick: () => void, intervalMs: number, immediate = true): void {
  let timer: ReturnType<typeof setInterval> | null = null
  onMounted(() => {
    if (immediate) tick()
    timer = setInterval(tick, intervalMs)
  })
  onBeforeUnmount(() => {
    if (timer !== null) clearInterval(timer)
  })
}
