import { errorText } from '../../../shared/errorText'

// The service's log as the service view shows it.

export type LogLevel = 'info' | 'warn' | 'error'
export type LevelFilter = 'all' | LogLevel

export interface DaemonLogEntry {
  timestamp: string
  level: string
  message: string
}

// The entries of one level (all of them for "all"), oldest first as they came.
export function logsOfLevel(logs: readonly DaemonLogEntry[], filter: LevelFilter): DaemonLogEntry[] {
  return filter === 'all' ? [...logs] : logs.filter((entry) => entry.level === filter)
}

// The view's own entry for a failed action, such as "启动失败: 等待守护进程状态变化超时".
export function failureEntry(prefix: string, error: unknown, now: Date): DaemonLogEntry {
  return { timestamp: now.toISOString(), level: 'error', message: `${prefix}${errorText(error)}` }
}

// The service manager of the computer the page runs on, by the web view's platform name.
export function serviceManagerLabel(platform: string): string {
  const name = platform.toLowerCase()
  if (name.includes('mac')) return 'LAUNCHD'
  if (name.includes('win')) return 'WINDOWS SERVICE'
  return 'SYSTEMD'
}
