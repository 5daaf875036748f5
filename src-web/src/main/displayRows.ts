import type { CategoryItem, DisplayRow, PortView } from '../shared/portTypes'

export type CategoryMap = Map<string, CategoryItem>

export function categoryMap(categories: readonly CategoryItem[]): CategoryMap {
  return new Map(categories.map((category) => [category.id, category]))
}

// The names of a row's categories, joined; ids the map lacks and blank names are left out.
export function categoryText(ids: readonly string[] | null | undefined, map: CategoryMap): string | undefined {
  const names = (ids ?? [])
    .map((id) => map.get(id)?.name)
    .filter((name): name is string => typeof name === 'string' && name.trim() !== '')
  return names.length > 0 ? names.join(', ') : undefined
}

function toDisplayRow(row: PortView, map: CategoryMap): DisplayRow {
  const category = categoryText(row.categories, map)
  return category === undefined ? { ...row } : { ...row, category }
}

export function toDisplayRows(rows: readonly PortView[], map: CategoryMap): DisplayRow[] {
  return rows.map((row) => toDisplayRow(row, map))
}

// `toDisplayRows` that gives the same display row again for the same port row under the same
// categories, so that a row a reload kept is not drawn again.
export function cachedDisplayRows(): (rows: readonly PortView[], map: CategoryMap) => DisplayRow[] {
  let cache = new WeakMap<PortView, DisplayRow>()
  let cachedFor: CategoryMap | null = null
  return (rows, map) => {
    if (map !== cachedFor) {
      cache = new WeakMap()
      cachedFor = map
    }
    return rows.map((row) => {
      let shown = cache.get(row)
      if (shown === undefined) {
        shown = toDisplayRow(row, map)
        cache.set(row, shown)
      }
      return shown
    })
  }
}

export function countFavorites(rows: readonly PortView[]): number {
  return rows.filter((row) => row.is_favorite === true).length
}

// Per category id, how many distinct port numbers carry it.
export function countByCategory(rows: readonly PortView[]): Record<string, number> {
  const ports = new Map<string, Set<number>>()
  for (const row of rows) {
    for (const id of row.categories ?? []) {
      const held = ports.get(id) ?? new Set<number>()
      held.add(row.port)
      ports.set(id, held)
    }
  }
  return Object.fromEntries([...ports].map(([id, held]) => [id, held.size]))
}

export function rowsOfCategory<T extends PortView>(rows: readonly T[], id: string | null | undefined): T[] {
  if (!id) return rows.slice()
  return rows.filter((row) => (row.categories ?? []).includes(id))
}

// Rows with a category text first, by that text, then by port number.
export function sortByCategoryText<T extends DisplayRow>(rows: readonly T[]): T[] {
  return rows.slice().sort((a, b) => {
    if (!a.category || !b.category) {
      if (a.category || b.category) return a.category ? -1 : 1
    } else {
      const order = a.category.localeCompare(b.category)
      if (order !== 0) return order
    }
    return a.port - b.port
  })
}
