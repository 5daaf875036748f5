import { onBeforeUnmount, onMounted, useId, type Ref } from 'vue'
import { focusablesIn, keepTabInside } from './focusTrap'

// The open dialogs, the last on top: only the top one answers keys and holds the focus.
const open: HTMLElement[] = []

// A modal dialog from the keyboard: it takes the focus when it opens (an element marked
// `data-autofocus`, else its first control, else the panel), keeps Tab and the focus inside,
// closes on Escape through `close` (which may refuse, as while saving), and gives the focus back
// to where it was when the dialog goes. `panel` is the element with role "dialog" and tabindex
// -1; `titleId` names it through aria-labelledby.
export function useModalDialog(panel: Ref<HTMLElement | null>, close: () => void): { titleId: string } {
  const titleId = useId()
  let opener: Element | null = null

  const isTop = () => panel.value !== null && open[open.length - 1] === panel.value

  function focusFirst(): void {
    const element = panel.value
    if (!element) return
    const target = element.querySelector<HTMLElement>('[data-autofocus]') ?? focusablesIn(element)[0] ?? element
    target.focus()
  }

  function onKeydown(event: KeyboardEvent): void {
    const element = panel.value
    if (!element || !isTop()) return
    if (event.key === 'Escape') {
      event.preventDefault()
      event.stopPropagation()
      close()
      return
    }
    keepTabInside(element, event)
  }

  // A click on the dimmed page or a script may move the focus out; it comes back in.
  function onFocusIn(event: FocusEvent): void {
    const element = panel.value
    if (!element || !isTop()) return
    if (event.target instanceof Node && !element.contains(event.target)) focusFirst()
  }

  onMounted(() => {
    opener = document.activeElement
    if (panel.value) open.push(panel.value)
    document.addEventListener('keydown', onKeydown, true)
    document.addEventListener('focusin', onFocusIn)
    focusFirst()
  })

  onBeforeUnmount(() => {
    const wasTop = isTop()
    const index = panel.value ? open.indexOf(panel.value) : -1
    if (index >= 0) open.splice(index, 1)
    document.removeEventListener('keydown', onKeydown, true)
    document.removeEventListener('focusin', onFocusIn)
    if (wasTop && opener instanceof HTMLElement && opener.isConnected) opener.focus()
  })

  return { titleId }
}
