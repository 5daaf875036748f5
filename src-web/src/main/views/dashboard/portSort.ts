import type { PortView } from '../../../shared/portTypes'

export type SortKey = 'processName' | 'pid' | 'port' | 'cpu' | 'memory'
export type SortDirection = 'asc' | 'desc'

export interface SortState {
  key: SortKey | null
  direction: SortDirection
}

export const unsorted: SortState = { key: null, direction: 'asc' }

// A header click: a new key sorts ascending, the same key turns descending, then off.
export function nextSort(state: SortState, key: SortKey): SortState {
  if (state.key !== key) return { key, direction: 'asc' }
  if (state.direction === 'asc') return { key, direction: 'desc' }
  return unsorted
}

type SortValue = string | number | null

function numeric(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null
  if (typeof value === 'string' && value.trim() !== '') {
    const parsed = Number(value)
    return Number.isFinite(parsed) ? parsed : null
  }
  return null
}

export function sortValue(row: PortView, key: SortKey): SortValue {
  switch (key) {
    case 'processName': {
      const name = row.process?.name
      return typeof name === 'string' ? name : ''
    }
    case 'pid':
      return numeric(row.process?.pid)
    case 'port':
      return numeric(row.port)
    case 'cpu':
      return numeric(row.cpu_usage)
    case 'memory':
      return numeric(row.memory_bytes)
  }
}

// Digit runs by their value (node2 before node10), without regard to case or accents.
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' })

function missing(value: SortValue): boolean {
  return value === null || value === '' || (typeof value === 'number' && Number.isNaN(value))
}

// Missing values go last in both directions; only present values follow the direction.
export function compareValues(a: SortValue, b: SortValue, direction: SortDirection): number {
  const aMissing = missing(a)
  const bMissing = missing(b)
  if (aMissing || bMissing) return aMissing === bMissing ? 0 : aMissing ? 1 : -1
  const order = typeof a === 'number' && typeof b === 'number' ? a - b : collator.compare(String(a), String(b))
  return direction === 'desc' ? -order : order
}

export function sortRows<T extends PortView>(rows: readonly T[], state: SortState): T[] {
  const key = state.key
  if (key === null) return rows.slice()
  // Array sorting is stable, so equal values keep the order in which the rows came.
  return rows.slice().sort((a, b) => compareValues(sortValue(a, key), sortValue(b, key), state.direction))
}
