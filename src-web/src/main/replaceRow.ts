import type { Ref } from 'vue'
import type { PortView } from '../shared/portTypes'

// Puts a changed copy of `row` in its place and gives it; the rows are never changed in place,
// so that the views can tell a changed row by its identity. A row that a reload has replaced
// meanwhile is left alone (undefined).
export function replaceRow(rows: Ref<PortView[]>, row: PortView, change: Partial<PortView>): PortView | undefined {
  const index = rows.value.indexOf(row)
  if (index < 0) return undefined
  const changed = { ...row, ...change }
  const next = rows.value.slice()
  next[index] = changed
  rows.value = next
  return changed
}
