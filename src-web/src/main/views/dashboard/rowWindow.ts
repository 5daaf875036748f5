import { onBeforeUnmount, onMounted, ref, watch, type Ref } from 'vue'

// The rows of a long table that are drawn: those in sight and a margin around them, [first, end).
export interface RowWindow {
  first: number
  end: number
}

// Rows drawn beyond each edge of the visible part, so that scrolling and Tab find rows waiting.
export const MARGIN_ROWS = 10

// A list this short is drawn whole: it lays out in a few milliseconds, and the browser's own
// find, and a focused row scrolled out of sight, work as in any table.
export const WHOLE_UP_TO = 150

// `top` is where the visible area begins, measured from the first row's top edge (negative while
// the table starts further down), `height` how tall the visible area is.
export function rowWindow(top: number, height: number, rowHeight: number, count: number, margin = MARGIN_ROWS): RowWindow {
  if (count <= WHOLE_UP_TO) return { first: 0, end: count }
  const first = Math.min(count, Math.max(0, Math.floor(top / rowHeight) - margin))
  const end = Math.min(count, Math.max(first, Math.ceil((top + height) / rowHeight) + margin))
  return { first, end }
}

// Follows which rows of the table body `body` are in the window's sight. Every scroll (of the
// page or of any box in it) and every resize of the window moves the drawn rows, and so does
// every new set of rows once it is drawn. All rows are taken to be as tall as the first one
// drawn, `rowHeight` until then.
export function useRowWindow(body: Ref<HTMLElement | null>, rows: Ref<readonly unknown[]>, rowHeight: number) {
  const shown = ref<RowWindow>(rowWindow(0, globalThis.innerHeight, rowHeight, rows.value.length))
  const height = ref(rowHeight)

  function follow(): void {
    const element = body.value
    if (!element) return
    const drawn = element.querySelector('tr.port-row')?.getBoundingClientRect().height
    if (drawn) height.value = drawn
    // The body's top edge stands where the first row would: a filler as tall as the rows that
    // are not drawn keeps their place above the drawn ones.
    const next = rowWindow(-element.getBoundingClientRect().top, globalThis.innerHeight, height.value, rows.value.length)
    if (next.first !== shown.value.first || next.end !== shown.value.end) shown.value = next
  }

  watch(rows, follow, { flush: 'post' })
  const listening = { capture: true, passive: true }
  onMounted(() => {
    document.addEventListener('scroll', follow, listening)
    globalThis.addEventListener('resize', follow)
    follow()
  })
  onBeforeUnmount(() => {
    document.removeEventListener('scroll', follow, listening)
    globalThis.removeEventListener('resize', follow)
  })

  return { shown, height }
}
