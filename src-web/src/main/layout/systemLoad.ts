// What the sidebar's system-load card shows of one "get_system_metrics" answer.

export interface SystemMetrics {
  cpu_percent?: number | null
  used_memory_bytes?: number | null
  total_memory_bytes?: number | null
}

export type LoadLevel = 'low' | 'medium' | 'high'

export const LEVEL_COLORS: Record<LoadLevel, string> = {
  low: '#10b981',
  medium: '#f59e0b',
  high: '#ef4444',
}

const NO_VALUE = '—'

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

export function cpuText(metrics: SystemMetrics | null): string {
  const cpu = finite(metrics?.cpu_percent)
  return cpu === null ? NO_VALUE : `${Math.round(cpu)}%`
}

export function memoryText(metrics: SystemMetrics | null): string {
  const bytes = finite(metrics?.used_memory_bytes)
  if (bytes === null || bytes <= 0) return NO_VALUE
  if (bytes >= 1024 ** 3) return `${(bytes / 1024 ** 3).toFixed(1)}GB`
  if (bytes >= 1024 ** 2) return `${(bytes / 1024 ** 2).toFixed(0)}MB`
  return `${(bytes / 1024).toFixed(0)}KB`
}

// The bar's width in percent of the card.
export function barWidth(metrics: SystemMetrics | null): number {
  const cpu = finite(metrics?.cpu_percent)
  return cpu === null ? 0 : Math.min(100, Math.max(0, Math.round(cpu)))
}

export function loadLevel(metrics: SystemMetrics | null): LoadLevel {
  const cpu = finite(metrics?.cpu_percent)
  if (cpu === null || cpu < 30) return 'low'
  return cpu < 70 ? 'medium' : 'high'
}
