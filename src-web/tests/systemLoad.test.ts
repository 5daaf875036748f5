import { describe, expect, it } from 'vitest'
import { barWidth, cpuText, loadLevel, memoryText } from '../src/main/layout/systemLoad'

describe('system load card', () => {
  it.each([
    // cpu_percent, CPU text, bar width, level
    [undefined, '—', 0, 'low'],
    [Number.NaN, '—', 0, 'low'],
    [29.4, '29%', 29, 'low'],
    [30, '30%', 30, 'medium'],
    [69.9, '70%', 70, 'medium'],
    [70, '70%', 70, 'high'],
    [-3, '-3%', 0, 'low'],
    [140, '140%', 100, 'high'],
  ])('cpu %s', (cpu, text, width, level) => {
    const metrics = { cpu_percent: cpu }
    expect([cpuText(metrics), barWidth(metrics), loadLevel(metrics)]).toEqual([text, width, level])
  })

  it.each([
    [undefined, '—'],
    [0, '—'],
    [-1, '—'],
    [512, '1KB'],
    [1048576, '1MB'],
    [1073741824 * 3.25, '3.3GB'],
  ])('memory %s', (bytes, text) => {
    expect(memoryText({ used_memory_bytes: bytes })).toBe(text)
  })

  it('shows empty values without a record', () => {
    expect([cpuText(null), memoryText(null), barWidth(null), loadLevel(null)]).toEqual(['—', '—', 0, 'low'])
  })
})
