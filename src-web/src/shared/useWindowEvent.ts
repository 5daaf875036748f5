import { onBeforeUnmount, onMounted } from 'vue'

// Page-local events of the main window, such as "tarnwick:categories-changed".
export const CATEGORIES_CHANGED = 'tarnwick:categories-changed'

export function useWindowEvent(name: string, handler: (event: Event) => void): void {
  onMounted(() => window.addEventListener(name, handler))
  onBeforeUnmount(() => window.removeEventListener(name, handler))
}
