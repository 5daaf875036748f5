import type { PortView } from './portTypes'

// The memory column keeps this many values per port number.
export const SPARKLINE_LENGTH = 7

const WIDTH = 60
const HEIGHT = 20
const MARGIN = 2
const MIB = 1048576

export type MemoryHistory = Map<number, number[]>

function mebibytes(row: PortView): number {
  const bytes = row.memory_bytes
  return typeof bytes === 'number' && Number.isFinite(bytes) ? bytes / MIB : 0
}

// What a reload must change before the histories take new values: the rows' port numbers and
// memory sizes in order.
export function memorySignature(rows: readonly PortView[]): string {
  return rows.map((row) => `${row.port}:${row.memory_bytes ?? ''}`).join(',')
}

// Appends every row's memory to the history of its port number and drops the histories of
// ports that are gone. Two rows with one port number feed one history.
export function appendMemory(history: MemoryHistory, rows: readonly PortView[]): MemoryHistory {
  const next: MemoryHistory = new Map()
  for (const row of rows) {
    const values = next.get(row.port) ?? [...(history.get(row.port) ?? [])]
    values.push(mebibytes(row))
    next.set(row.port, values.slice(-SPARKLINE_LENGTH))
  }
  return next
}

export function sparklinePoints(values: readonly number[]): string {
  if (values.length < 2) return `0,${HEIGHT / 2} ${WIDTH},${HEIGHT / 2}`
  const top = Math.max(...values, 1)
  const bottom = Math.min(...values, 0)
  const range = top - bottom || 1
  const step = WIDTH / (values.length - 1)
  const drawn = HEIGHT - 2 * MARGIN
  return values
    .map((value, i) => {
      const x = i * step
      const y = HEIGHT - MARGIN - ((value - bottom) / range) * drawn
      return `${x.toFixed(1)},${y.toFixed(1)}`
    })
    .join(' ')
}

// A jump of the last value against the history's mean turns the line amber, then red.
export function sparklineColor(values: readonly number[]): string {
  if (values.length === 0) return '#10b981'
  const mean = values.reduce((sum, value) => sum + value, 0) / values.length
  const last = values[values.length - 1]
  if (last > 2 * mean) return '#ef4444'
  if (last > 1.5 * mean) return '#f59e0b'
  return '#10b981'
}
