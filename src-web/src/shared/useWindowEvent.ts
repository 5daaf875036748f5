import { onBeforeUnmount, onMounted } from 'vue'

// Events on the page's own window object: page-local ones such as "tarnwick:categories-changed",
// and keys from anywhere in the page.
export const CATEGORIES_CHANGED = 'tarnwick:categories-changed'

export function useWindowEvent(name: string, handler: (event: Event) => void): void {
  onMounted(() => window.addEventListener(name, handler))
  onBeforeUnmount(() => window.removeEventListener(name, handler))
}
