import type { Ref } from 'vue'
import { invoke } from '../bridge'
import { guard } from '../shared/guard'
import type { PortView } from '../shared/portTypes'
import { replaceRow } from './replaceRow'

// Gives a port exactly one category (or none): the others it has are removed one after the
// other in the row's order, then the new one is added. The row shows the change once every call
// succeeded; after a failure it keeps its list, and the calls already made stay done.
export function useCategoryAssignment(
  rows: Ref<PortView[]>,
  reload: () => Promise<void>,
): (port: number, categoryId: string | null) => Promise<void> {
  return async function setCategory(port: number, categoryId: string | null): Promise<void> {
    const row = rows.value.find((candidate) => candidate.port === port)
    if (!row) return
    const previous = [...(row.categories ?? [])]
    await guard('Failed to set category:', async () => {
      for (const id of previous) {
        if (id !== categoryId) await invoke('remove_port_from_category', { categoryId: id, port })
      }
      if (categoryId !== null) await invoke('add_port_to_category', { categoryId, port })
      replaceRow(rows, row, { categories: categoryId === null ? [] : [categoryId] })
      await reload()
    })
  }
}
