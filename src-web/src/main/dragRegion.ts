import { currentWindow } from '../bridge'

// Controls inside a drag area keep their own clicks.
const CONTROLS = 'button, input, select, textarea, a, [role="button"], [data-no-drag]'

function inDragArea(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  return target.closest('[data-drag-region]') !== null && target.closest(CONTROLS) === null
}

// Makes every element marked `data-drag-region` move the window when pressed with the primary
// button, and maximize or restore it on a double click. Returns the function that stops it.
export function installDragRegions(root: Document = document): () => void {
  const pressed = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1 || !inDragArea(event.target)) return
    currentWindow()
      .startDragging()
      .catch((error) => console.error('Failed to drag the window:', error))
  }
  const doubleClicked = (event: MouseEvent) => {
    if (event.button !== 0 || !inDragArea(event.target)) return
    currentWindow()
      .toggleMaximize()
      .catch((error) => console.error('Failed to maximize the window:', error))
  }
  root.addEventListener('mousedown', pressed)
  root.addEventListener('dblclick', doubleClicked)
  return () => {
    root.removeEventListener('mousedown', pressed)
    root.removeEventListener('dblclick', doubleClicked)
  }
}
