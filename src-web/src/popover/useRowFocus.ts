import { computed, ref, type Ref } from 'vue'

// The controls of a row, left to right, as their elements are marked (`data-control`).
const CONTROLS = ['name', 'star', 'kill'] as const
export type RowControl = (typeof CONTROLS)[number]

// A roving focus over the popover's rows: the whole list is one Tab stop (the name of the row
// last focused, else of the first row), Up and Down, Home and End move between rows keeping the
// control (a row without it offers its name), Left and Right move between a row's controls.
// Rows are found by their key (`data-row-key` on the row element), so that a reload that adds or
// drops rows around the focused one keeps it. `list` is the element that holds the rows.
export function useRowFocus(list: Ref<HTMLElement | null>, keys: Ref<string[]>) {
  // The row last focused, and where it stood: when it goes (killed, or searched away), the row
  // now in its place takes the stop.
  const last = ref<{ key: string; index: number } | null>(null)
  const stop = computed(() => {
    const at = last.value
    if (at === null) return keys.value[0] ?? null
    if (keys.value.includes(at.key)) return at.key
    return keys.value[Math.min(at.index, keys.value.length - 1)] ?? null
  })

  // Only a row's name is ever a Tab stop; the other controls are reached with the arrows.
  const tabIndexOf = (key: string) => (key === stop.value ? 0 : -1)

  function rowOf(element: Element | null): { key: string; control: RowControl } | null {
    const row = element?.closest<HTMLElement>('[data-row-key]')
    const control = element?.closest<HTMLElement>('[data-control]')?.dataset.control as RowControl | undefined
    if (!row?.dataset.rowKey || !control) return null
    return { key: row.dataset.rowKey, control }
  }

  function focus(key: string | null | undefined, control: RowControl = 'name'): boolean {
    if (key == null || !list.value) return false
    const row = Array.from(list.value.querySelectorAll<HTMLElement>('[data-row-key]')).find((r) => r.dataset.rowKey === key)
    const target =
      row?.querySelector<HTMLElement>(`[data-control="${control}"]`) ?? row?.querySelector<HTMLElement>('[data-control="name"]')
    target?.focus()
    return target != null
  }

  // The row that takes the keyboard from outside the list (Enter in the search field).
  const focusFirst = () => focus(keys.value[0])

  // After an action took the focused control away (a kill's row, a removed star), the focus goes
  // back to the list's Tab stop instead of falling to the page.
  function regainIfLost(): void {
    if (last.value !== null && (document.activeElement === null || document.activeElement === document.body)) focus(stop.value)
  }

  function onFocusIn(event: FocusEvent): void {
    const at = rowOf(event.target as Element | null)
    if (at) last.value = { key: at.key, index: keys.value.indexOf(at.key) }
  }

  function onKeydown(event: KeyboardEvent): void {
    const at = rowOf(event.target as Element | null)
    if (!at || event.altKey || event.ctrlKey || event.metaKey) return
    const index = keys.value.indexOf(at.key)
    const end = keys.value.length - 1
    const rowMove: Record<string, number> = { ArrowUp: index - 1, ArrowDown: index + 1, Home: 0, End: end }
    const controlMove: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1 }
    if (event.key in rowMove) {
      event.preventDefault()
      focus(keys.value[Math.min(Math.max(rowMove[event.key], 0), end)], at.control)
    } else if (event.key in controlMove) {
      event.preventDefault()
      const row = (event.target as Element).closest('[data-row-key]')
      const present = CONTROLS.filter((control) => row?.querySelector(`[data-control="${control}"]`))
      const next = present[present.indexOf(at.control) + controlMove[event.key]]
      if (next) focus(at.key, next)
    }
  }

  return { tabIndexOf, focusFirst, regainIfLost, onFocusIn, onKeydown }
}
