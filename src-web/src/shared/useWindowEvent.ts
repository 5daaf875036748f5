import { onBeforeUnmount, onMounted } from 'vue'

// Events on the page's own window object: page-local ones such as "tarnwick:categories-changed",
// and keys from anywhere in the page. The handler gets the event type that the name dispatches.
export const CATEGORIES_CHANGED = 'tarnwick:categories-changed'

declare global {
  interface WindowEventMap {
    [CATEGORIES_CHANGED]: Event
  }
}

export function useWindowEvent<K extends keyof WindowEventMap>(name: K, handler: (event: WindowEventMap[K]) => void): void {
  onMounted(() => window.addEventListener(name, handler))
  onBeforeUnmount(() => window.removeEventListener(name, handler))
}
