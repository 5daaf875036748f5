import { describe, expect, it } from 'vitest'
import { appendMemory, memorySignature, sparklineColor, sparklinePoints } from '../src/shared/sparkline'
import { portRow } from './portRows.fixture'

const MIB = 1048576

describe('sparklineColor', () => {
  it.each([
    ['no history', [], '#10b981'],
    ['steady', [10, 10, 10], '#10b981'],
    ['above twice the mean', [10, 10, 10, 50], '#ef4444'],
    ['equal to twice the mean is only amber', [10, 10, 40], '#f59e0b'],
    ['exactly 1.5 times the mean stays green', [10, 30], '#10b981'],
  ])('%s', (_what, values, color) => {
    expect(sparklineColor(values)).toBe(color)
  })
})

describe('sparklinePoints', () => {
  it.each([
    ['no values', [], '0,10 60,10'],
    ['one value', [5], '0,10 60,10'],
    ['values below 1 MiB are scaled against 1', [0, 0.5], '0.0,18.0 60.0,10.0'],
    ['rising line', [0, 50, 100], '0.0,18.0 30.0,10.0 60.0,2.0'],
    ['flat line above zero sits at the top', [4, 4], '0.0,2.0 60.0,2.0'],
  ])('%s', (_what, values, points) => {
    expect(sparklinePoints(values)).toBe(points)
  })
})

describe('appendMemory', () => {
  it('keeps the last seven values per port and drops ports that are gone', () => {
    let history = new Map<number, number[]>()
    for (let i = 1; i <= 9; i++) {
      history = appendMemory(history, [portRow(3000, 'a', 1, { memory_bytes: i * MIB }), portRow(4000, 'b', 2)])
    }
    expect(history.get(3000)).toEqual([3, 4, 5, 6, 7, 8, 9])
    history = appendMemory(history, [portRow(4000, 'b', 2, { memory_bytes: undefined })])
    expect([...history.keys()]).toEqual([4000])
    expect(history.get(4000)?.slice(-2)).toEqual([0, 0])
  })

  it('feeds one history from two rows with one port number', () => {
    const rows = [portRow(53, 'dns', 1, { memory_bytes: 2 * MIB }), portRow(53, 'dns', 1, { memory_bytes: 4 * MIB, protocol: 'udp' })]
    expect(appendMemory(new Map(), rows).get(53)).toEqual([2, 4])
  })

  it('keeps the very array of a full history that a sample leaves as it was', () => {
    let history = new Map<number, number[]>()
    for (let i = 0; i < 7; i++) history = appendMemory(history, [portRow(3000, 'a', 1, { memory_bytes: MIB }), portRow(4000, 'b', 2)])
    const [full, other] = [history.get(3000), history.get(4000)]
    history = appendMemory(history, [portRow(3000, 'a', 1, { memory_bytes: MIB }), portRow(4000, 'b', 2, { memory_bytes: MIB })])
    expect(history.get(3000)).toBe(full)
    expect(history.get(4000)).not.toBe(other)
    expect(history.get(4000)).toEqual([0, 0, 0, 0, 0, 0, 1])
  })

  it('sees a change only in port numbers or memory, in order', () => {
    const a = [portRow(1, 'x', 1, { memory_bytes: 5, cpu_usage: 1 }), portRow(2, 'y', 2)]
    const sameValues = [portRow(1, 'renamed', 9, { memory_bytes: 5, cpu_usage: 80 }), portRow(2, 'y', 2)]
    expect(memorySignature(sameValues)).toBe(memorySignature(a))
    expect(memorySignature([a[1], a[0]])).not.toBe(memorySignature(a))
    expect(memorySignature([portRow(1, 'x', 1, { memory_bytes: 6 }), a[1]])).not.toBe(memorySignature(a))
  })
})
