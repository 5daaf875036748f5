import { appendSamples, mebibytes, sparklinePoints, type MemoryHistory, type SparkBox } from '../../../shared/sparkline'

// What the monitor view reads of one `get_idle_ports` row.
export interface IdleEntry {
  port: number
  process: { pid: number; name: string }
  idleSeconds: number
  timeoutSecs?: number | null
  memoryBytes?: number | null
  autoTerminate: boolean
  graceRemainingSecs?: number | null
}

export type IdleState = 'ok' | 'warning' | 'danger'

export const DEFAULT_THRESHOLD_SECS = 300
export const TREND_LENGTH = 10
const TREND_BOX: SparkBox = { width: 120, height: 32, margin: 4 }

// The settings' idle `global_timeout_secs` when it is a finite number above 0 (whole seconds),
// else the default.
export function globalThreshold(config: unknown): number {
  const secs = (config as { idle?: { global_timeout_secs?: unknown } } | null)?.idle?.global_timeout_secs
  return typeof secs === 'number' && Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : DEFAULT_THRESHOLD_SECS
}

// Over 30 minutes idle is danger, over 10 a warning; exactly 10 minutes is still ok.
export function idleState(idleSeconds: number): IdleState {
  const minutes = idleSeconds / 60
  if (minutes > 30) return 'danger'
  if (minutes > 10) return 'warning'
  return 'ok'
}

// The progress bar's width in percent, measured against the global threshold.
export function idleProgress(idleSeconds: number, thresholdSecs: number): number {
  return Math.min(idleSeconds / thresholdSecs, 1) * 100
}

// The poll's ports and memory values in order; a poll that does not change it adds no sample.
export function idleMemorySignature(entries: readonly IdleEntry[]): string {
  return entries.map((entry) => `${entry.port}:${entry.memoryBytes ?? 0}`).join(',')
}

export function appendIdleMemory(history: MemoryHistory, entries: readonly IdleEntry[]): MemoryHistory {
  return appendSamples(
    history,
    entries.map((entry) => [entry.port, mebibytes(entry.memoryBytes)]),
    TREND_LENGTH,
  )
}

export function trendPoints(values: readonly number[]): string {
  return sparklinePoints(values, TREND_BOX)
}
