// What Tab can reach inside a panel: enabled controls that are drawn and not taken out of the
// Tab order (a roving list's other items carry tabindex -1).
const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]',
].join(',')

export function focusablesIn(panel: HTMLElement): HTMLElement[] {
  return Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0,
  )
}

// WebKitGTK hands Shift+Tab to the page as the key "Unidentified" (the X server sends it as
// ISO_Left_Tab); its code still names the Tab key.
const isTab = (event: KeyboardEvent) => event.key === 'Tab' || event.code === 'Tab'

// Keeps Tab and Shift+Tab inside `panel`: past its last control to its first and back, and from
// outside it (or from the panel itself) into it, so the focus never leaves for the browser or the
// toolkit around the page. Between two of its controls the browser's own order applies.
export function keepTabInside(panel: HTMLElement, event: KeyboardEvent): void {
  if (!isTab(event)) return
  const items = focusablesIn(panel)
  const active = document.activeElement
  const inside = active instanceof Node && panel.contains(active) && active !== panel
  if (items.length === 0) {
    event.preventDefault()
    panel.focus()
  } else if (event.shiftKey && (!inside || active === items[0])) {
    event.preventDefault()
    items[items.length - 1].focus()
  } else if (!event.shiftKey && (!inside || active === items[items.length - 1])) {
    event.preventDefault()
    items[0].focus()
  }
}
