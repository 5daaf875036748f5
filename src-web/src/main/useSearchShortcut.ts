import { onBeforeUnmount, onMounted } from 'vue'

// "k" moves the focus to the dashboard's search field from anywhere but an input field, and
// Command-K or Control-K does so from anywhere (and never reaches the web view's own shortcuts).
export function useSearchShortcut(searchField: () => HTMLInputElement | null): void {
  function onKey(event: KeyboardEvent): void {
    if ((event.metaKey || event.ctrlKey) && event.key === 'k') {
      event.preventDefault()
      searchField()?.focus()
    }
    const field = searchField()
    if ((event.key === 'k' || event.key === 'K') && !(document.activeElement instanceof HTMLInputElement) && field) {
      event.preventDefault()
      field.focus()
    }
  }
  onMounted(() => window.addEventListener('keydown', onKey))
  onBeforeUnmount(() => window.removeEventListener('keydown', onKey))
}
