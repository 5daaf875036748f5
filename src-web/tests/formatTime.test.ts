import { afterEach, describe, expect, it, vi } from 'vitest'
import { formatLocalClock, formatLocalHourMinute } from '../src/shared/formatTime'

describe('formatLocalHourMinute', () => {
  afterEach(() => vi.unstubAllEnvs())

  it.each([
    ['UTC', '2026-12-15T23:30:00Z', '23:30'],
    ['Asia/Shanghai', '2026-12-15T23:30:00Z', '07:30'],
    ['America/New_York', '2026-12-16T04:05:59Z', '23:05'],
  ])('in %s', (zone, instant, text) => {
    vi.stubEnv('TZ', zone)
    expect(formatLocalHourMinute(Date.parse(instant))).toBe(text)
  })

  it.each([[undefined], ['1700000000000'], [Number.NaN], [8.64e15 + 1]])('%s names no instant', (value) => {
    expect(formatLocalHourMinute(value)).toBe('--:--')
  })
})

describe('formatLocalClock', () => {
  it.each([
    [new Date(2026, 11, 16, 7, 5, 9), '07:05:09'],
    [new Date(2026, 11, 16, 23, 59, 0), '23:59:00'],
  ])('%s', (date, text) => {
    expect(formatLocalClock(date)).toBe(text)
  })
})
