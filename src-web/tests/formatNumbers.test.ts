import { describe, expect, it } from 'vitest'
import {
  formatCpuPercent,
  formatDetailMemory,
  formatRowMemory,
  formatTotalMemory,
  formatTreeMemory,
} from '../src/shared/formatNumbers'

const GIB_AND_HALF = 1610612736

describe('memory texts by place', () => {
  it.each([
    // bytes, table and cards, summary card, detail dialog, process tree
    [undefined, '0MB', '0 B', '--', '0B'],
    [0, '0MB', '0 B', '--', '0B'],
    [512, '0MB', '512.0 B', '512B', '512B'],
    [1536, '0MB', '1.5 KB', '1.5KB', '2KB'],
    [5 * 1048576, '5MB', '5.0 MB', '5MB', '5MB'],
    [1073741824, '1.0GB', '1.0 GB', '1.00GB', '1.0GB'],
    [GIB_AND_HALF, '1.5GB', '1.5 GB', '1.50GB', '1.5GB'],
    [2 * 1024 ** 4, '2048.0GB', '2048.0 GB', '2048.00GB', '2048.0GB'],
  ])('%s bytes', (bytes, row, total, detail, tree) => {
    expect([formatRowMemory(bytes), formatTotalMemory(bytes), formatDetailMemory(bytes), formatTreeMemory(bytes)]).toEqual([
      row,
      total,
      detail,
      tree,
    ])
  })

  it('treats values that are not numbers as absent', () => {
    expect([formatRowMemory('12'), formatDetailMemory(Number.NaN), formatTreeMemory(null)]).toEqual(['0MB', '--', '0B'])
  })
})

describe('formatCpuPercent', () => {
  it.each([
    [undefined, '0.0%'],
    [null, '0.0%'],
    [Number.POSITIVE_INFINITY, '0.0%'],
    [0.04, '0.0%'],
    [12.345, '12.3%'],
    [100, '100.0%'],
  ])('%s', (cpu, text) => {
    expect(formatCpuPercent(cpu)).toBe(text)
  })
})
