import { describe, expect, it } from 'vitest'
import {
  appendIdleMemory,
  globalThreshold,
  idleMemorySignature,
  idleProgress,
  idleState,
  trendPoints,
  type IdleEntry,
} from '../src/main/views/monitor/idleLook'

const MIB = 1048576

function entry(port: number, memoryBytes?: number | null): IdleEntry {
  return { port, process: { pid: port, name: 'node' }, idleSeconds: 400, memoryBytes, autoTerminate: false }
}

describe('globalThreshold', () => {
  it.each([
    ['a count', { idle: { global_timeout_secs: 900 } }, 900],
    ['a fraction is rounded down', { idle: { global_timeout_secs: 450.8 } }, 450],
    ['zero', { idle: { global_timeout_secs: 0 } }, 300],
    ['negative', { idle: { global_timeout_secs: -10 } }, 300],
    ['missing', { idle: {} }, 300],
    ['no idle section', {}, 300],
    ['text', { idle: { global_timeout_secs: '900' } }, 300],
    ['no settings', null, 300],
  ])('%s', (_what, config, secs) => {
    expect(globalThreshold(config)).toBe(secs)
  })
})

describe('idleState', () => {
  it.each([
    [0, 'ok'],
    [600, 'ok'],
    [601, 'warning'],
    [1800, 'warning'],
    [1801, 'danger'],
  ])('%i seconds idle is %s', (secs, state) => {
    expect(idleState(secs)).toBe(state)
  })
})

describe('idleProgress', () => {
  it.each([
    ['half of the threshold', 150, 300, 50],
    ['past the threshold is full', 450, 300, 100],
    ['nothing idle', 0, 300, 0],
  ])('%s', (_what, secs, threshold, percent) => {
    expect(idleProgress(secs, threshold)).toBe(percent)
  })
})

describe('trendPoints', () => {
  it.each([
    ['no samples', [], '0,16 120,16'],
    ['one sample', [3], '0,16 120,16'],
    ['samples below 1 MiB are scaled against 1', [0, 0.5], '0.0,28.0 120.0,16.0'],
    ['rising over three samples', [0, 5, 10], '0.0,28.0 60.0,16.0 120.0,4.0'],
    ['a flat line above zero lies at the top', [4, 4], '0.0,4.0 120.0,4.0'],
  ])('%s', (_what, samples, points) => {
    expect(trendPoints(samples)).toBe(points)
  })
})

describe('the memory series', () => {
  it('keeps the last ten samples per port, in MiB, and drops ports that are gone', () => {
    let series = new Map<number, number[]>()
    for (let i = 1; i <= 11; i++) series = appendIdleMemory(series, [entry(3000, i * MIB), entry(5173, null)])
    expect(series.get(3000)).toEqual([2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
    expect(series.get(5173)).toHaveLength(10)
    series = appendIdleMemory(series, [entry(5173)])
    expect([...series.keys()]).toEqual([5173])
  })

  it('signs the ports and memory values in order, missing memory as 0', () => {
    expect(idleMemorySignature([entry(3000, 5), entry(5173)])).toBe('3000:5,5173:0')
    expect(idleMemorySignature([entry(5173, null)])).toBe(idleMemorySignature([entry(5173, 0)]))
    expect(idleMemorySignature([entry(5173), entry(3000, 5)])).not.toBe(idleMemorySignature([entry(3000, 5), entry(5173)]))
  })
})
