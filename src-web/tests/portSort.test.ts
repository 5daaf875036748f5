import { describe, expect, it } from 'vitest'
import { nextSort, sortRows, unsorted, type SortState } from '../src/main/views/dashboard/portSort'
import { portRow } from './portRows.fixture'

describe('nextSort', () => {
  it('cycles one key from ascending to descending to off, and a new key starts ascending', () => {
    let state: SortState = unsorted
    state = nextSort(state, 'cpu')
    expect(state).toEqual({ key: 'cpu', direction: 'asc' })
    state = nextSort(state, 'cpu')
    expect(state).toEqual({ key: 'cpu', direction: 'desc' })
    expect(nextSort(state, 'port')).toEqual({ key: 'port', direction: 'asc' })
    expect(nextSort(state, 'cpu')).toEqual(unsorted)
  })
})

describe('sortRows', () => {
  const rows = [
    portRow(3000, 'node10', 30, { cpu_usage: 5, memory_bytes: 100 }),
    portRow(3001, 'node2', 4, { cpu_usage: null, memory_bytes: 300 }),
    portRow(3002, 'Émile', 100, { cpu_usage: 20, memory_bytes: undefined }),
    portRow(3003, 'alpha', 7, { cpu_usage: Number.NaN, memory_bytes: 200 }),
    portRow(3004, '', 8, { cpu_usage: 5, memory_bytes: 100 }),
  ]
  const order = (state: SortState) => sortRows(rows, state).map((row) => row.port)

  it.each([
    ['cpu ascending, missing and NaN last, ties kept', { key: 'cpu', direction: 'asc' }, [3000, 3004, 3002, 3001, 3003]],
    ['cpu descending, missing still last', { key: 'cpu', direction: 'desc' }, [3002, 3000, 3004, 3001, 3003]],
    [
      'names: digit runs by value, case and accents ignored, empty last',
      { key: 'processName', direction: 'asc' },
      [3003, 3002, 3001, 3000, 3004],
    ],
    ['names descending keep the empty name last', { key: 'processName', direction: 'desc' }, [3000, 3001, 3002, 3003, 3004]],
    ['memory descending', { key: 'memory', direction: 'desc' }, [3001, 3003, 3000, 3004, 3002]],
    ['pid ascending', { key: 'pid', direction: 'asc' }, [3001, 3003, 3004, 3000, 3002]],
    ['no key keeps the incoming order', unsorted, [3000, 3001, 3002, 3003, 3004]],
  ] as Array<[string, SortState, number[]]>)('%s', (_what, state, expected) => {
    expect(order(state)).toEqual(expected)
  })

  it('reads numeric texts as numbers and blank texts as missing', () => {
    const mixed = [
      portRow(1, 'a', 1, { cpu_usage: ' ' as unknown as number }),
      portRow(2, 'b', 2, { cpu_usage: '12.5' as unknown as number }),
      portRow(3, 'c', 3, { cpu_usage: 3 }),
    ]
    expect(sortRows(mixed, { key: 'cpu', direction: 'asc' }).map((row) => row.port)).toEqual([3, 2, 1])
  })

  it('does not change the list it was given', () => {
    const copy = rows.slice()
    sortRows(rows, { key: 'port', direction: 'desc' })
    expect(rows).toEqual(copy)
  })
})
