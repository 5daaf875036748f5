import type { FilterCriteria, PortView } from '../shared/portTypes'

function processName(row: PortView): string {
  const name = row.process?.name
  return typeof name === 'string' ? name.toLowerCase() : ''
}

function matchesSearch(row: PortView, query: string): boolean {
  if (String(row.port).includes(query)) return true
  if (processName(row).includes(query)) return true
  const pid = row.process?.pid
  return typeof pid === 'number' && String(pid).includes(query)
}

// A bound from a number field: empty, 0 or not a number means none.
function bound(value: FilterCriteria['minPort']): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 ? value : null
}

function matchesCriteria(row: PortView, criteria: FilterCriteria): boolean {
  const min = bound(criteria.minPort)
  if (min !== null && row.port < min) return false
  const max = bound(criteria.maxPort)
  if (max !== null && row.port > max) return false
  if (criteria.protocol !== 'All' && (row.protocol ?? '').toLowerCase() !== criteria.protocol.toLowerCase()) {
    return false
  }
  const wanted = criteria.processName ?? ''
  if (wanted !== '' && !processName(row).includes(wanted.toLowerCase())) return false
  // The status choice has nothing to compare with: every row is a listening port.
  return true
}

// The dashboard's search and filter. The search text is lower-cased but not trimmed, so a
// blank finds only names that hold one.
export function filterPorts<T extends PortView>(rows: readonly T[], search: string, criteria: FilterCriteria | null | undefined): T[] {
  let kept = rows.slice()
  if (search !== '') {
    const query = search.toLowerCase()
    kept = kept.filter((row) => matchesSearch(row, query))
  }
  if (criteria) kept = kept.filter((row) => matchesCriteria(row, criteria))
  return kept
}
