import { afterEach, describe, expect, it, vi } from 'vitest'
import { failureEntry, logsOfLevel, serviceManagerLabel, type DaemonLogEntry } from '../src/main/views/daemon/daemonLog'
import { formatServiceMemory } from '../src/shared/formatNumbers'
import { formatLocalClock, splitUptime } from '../src/shared/formatTime'

describe("the service's memory text", () => {
  it.each([
    [0, '-'],
    [-5, '-'],
    [null, '-'],
    [Number.NaN, '-'],
    [1, '1B'],
    [1023, '1023B'],
    [1024, '1KB'],
    // The unit is chosen before rounding: just under 1 MiB is still KB.
    [1048575, '1024KB'],
    [1048576, '1MB'],
    [1073741823, '1024MB'],
    [1073741824, '1.0GB'],
    [1610612736, '1.5GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(formatServiceMemory(bytes)).toBe(text)
  })
})

describe('the uptime segments', () => {
  it.each([
    [0, 0, 0, 0],
    [59, 0, 0, 0],
    [60, 0, 0, 1],
    [86400 + 3600 + 60 + 1, 1, 1, 1],
    [86399, 0, 23, 59],
    [10 * 86400 + 7200.9, 10, 2, 0],
    [-30, 0, 0, 0],
    [null, 0, 0, 0],
  ])('%s seconds are %sd %sh %sm', (seconds, days, hours, minutes) => {
    expect(splitUptime(seconds)).toEqual({ days, hours, minutes })
  })
})

describe('the log time', () => {
  afterEach(() => vi.unstubAllEnvs())

  it.each([
    ['UTC', '2026-12-16T04:05:09.123456Z', '04:05:09'],
    ['Asia/Shanghai', '2026-12-16T04:05:09Z', '12:05:09'],
    ['America/New_York', '2026-12-16T04:05:09+00:00', '23:05:09'],
  ])('in %s', (zone, stamp, text) => {
    vi.stubEnv('TZ', zone)
    expect(formatLocalClock(stamp)).toBe(text)
  })

  it.each(['', 'yesterday', '25:99'])('%j that names no instant stays as it is', (stamp) => {
    expect(formatLocalClock(stamp)).toBe(stamp)
  })
})

describe('the log level filter', () => {
  const logs: DaemonLogEntry[] = [
    { timestamp: 't1', level: 'info', message: 'a' },
    { timestamp: 't2', level: 'warn', message: 'b' },
    { timestamp: 't3', level: 'error', message: 'c' },
    { timestamp: 't4', level: 'info', message: 'd' },
    failureEntry('启动失败: ', '等待守护进程状态变化超时', new Date(Date.UTC(2026, 11, 16, 4, 5, 9))),
  ]

  it.each([
    ['all', ['a', 'b', 'c', 'd', '启动失败: 等待守护进程状态变化超时']],
    ['info', ['a', 'd']],
    ['warn', ['b']],
    ['error', ['c', '启动失败: 等待守护进程状态变化超时']],
  ] as const)('%s keeps the list order', (level, messages) => {
    expect(logsOfLevel(logs, level).map((e) => e.message)).toEqual(messages)
  })

  it("makes the view's own failure entry an error with the current time", () => {
    expect(failureEntry('停止失败: ', { message: 'no pid' }, new Date(Date.UTC(2026, 11, 16, 4, 5, 9)))).toEqual({
      timestamp: '2026-12-16T04:05:09.000Z',
      level: 'error',
      message: '停止失败: no pid',
    })
  })
})

describe('the service manager label', () => {
  it.each([
    ['Linux x86_64', 'SYSTEMD'],
    ['MacIntel', 'LAUNCHD'],
    ['Win32', 'WINDOWS SERVICE'],
    ['', 'SYSTEMD'],
  ])('%j is %s', (platform, label) => {
    expect(serviceManagerLabel(platform)).toBe(label)
  })
})
