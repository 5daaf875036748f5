import type { PortView } from './portTypes'

// The memory column keeps this many values per port number.
export const SPARKLINE_LENGTH = 7

const MIB = 1048576

// The coordinate box a line is drawn in, with the margin it keeps free above and below.
export interface SparkBox {
  width: number
  height: number
  margin: number
}

const ROW_BOX: SparkBox = { width: 60, height: 20, margin: 2 }

export type MemoryHistory = Map<number, number[]>

export function mebibytes(bytes: unknown): number {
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
  return appendSamples(
    history,
    rows.map((row) => [row.port, mebibytes(row.memory_bytes)]),
    SPARKLINE_LENGTH,
  )
}

// Appends each (port, value) sample to its port's history, keeps the last `length` values of
// each, and drops the histories of ports without a sample. A history that comes out as it was
// (full, and the sample equal to the value it pushes out) stays the same array, so that its
// line is not drawn again.
export function appendSamples(
  history: MemoryHistory,
  samples: ReadonlyArray<readonly [number, number]>,
  length: number,
): MemoryHistory {
  const next: MemoryHistory = new Map()
  for (const [port, value] of samples) {
    const values = next.get(port) ?? [...(history.get(port) ?? [])]
    values.push(value)
    next.set(port, values.slice(-length))
  }
  for (const [port, values] of next) {
    const before = history.get(port)
    if (before !== undefined && sameValues(before, values)) next.set(port, before)
  }
  return next
}

function sameValues(a: readonly number[], b: readonly number[]): boolean {
  return a.length === b.length && a.every((value, i) => value === b[i])
}

// The line's points in `box`: scaled between the smallest value (at most 0) and the largest (at
// least 1), flat across the middle with fewer than two values.
export function sparklinePoints(values: readonly number[], box: SparkBox = ROW_BOX): string {
  const { width, height, margin } = box
  if (values.length < 2) return `0,${height / 2} ${width},${height / 2}`
  const top = Math.max(...values, 1)
  const bottom = Math.min(...values, 0)
  const range = top - bottom || 1
  const step = width / (values.length - 1)
  const drawn = height - 2 * margin
  return values
    .map((value, i) => {
      const x = i * step
      const y = height - margin - ((value - bottom) / range) * drawn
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
