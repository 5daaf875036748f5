import { describe, expect, it } from 'vitest'
import { categoryTagStyle } from '../src/main/views/dashboard/categoryTag'
import {
  categoryMap,
  countByCategory,
  countFavorites,
  rowsOfCategory,
  sortByCategoryText,
  toDisplayRows,
  cachedDisplayRows,
} from '../src/main/displayRows'
import { keepUnchangedRows } from '../src/shared/keepUnchangedRows'
import { errorText } from '../src/shared/errorText'
import { navCategories } from '../src/shared/navCategories'
import { treePortTags } from '../src/main/views/process-tree/treePorts'
import { portRow } from './portRows.fixture'

const map = categoryMap([
  { id: 'a', name: '开发' },
  { id: 'b', name: 'Backend' },
  { id: 'blank', name: '   ' },
])

describe('display rows', () => {
  it.each([
    [['a', 'b'], '开发, Backend'],
    [['b', 'gone', 'a'], 'Backend, 开发'],
    [['blank'], undefined],
    [[], undefined],
    [null, undefined],
  ])('categories %j read %j', (ids, text) => {
    const [row] = toDisplayRows([portRow(1, 'x', 1, { categories: ids as string[] })], map)
    expect(row.category).toBe(text)
    expect('category' in row).toBe(text !== undefined)
  })

  it('counts favourites and distinct port numbers per category', () => {
    const rows = [
      portRow(53, 'dns', 1, { categories: ['a'], is_favorite: true }),
      portRow(53, 'dns', 1, { categories: ['a', 'b'], protocol: 'udp', is_favorite: true }),
      portRow(80, 'web', 2, { categories: ['b'] }),
    ]
    expect(countFavorites(rows)).toBe(2)
    expect(countByCategory(rows)).toEqual({ a: 1, b: 2 })
  })

  it('orders a category page by category text, uncategorised last, then by port', () => {
    const rows = toDisplayRows(
      [
        portRow(9000, 'n', 1),
        portRow(3000, 'n', 1, { categories: ['b'] }),
        portRow(2000, 'n', 1, { categories: ['b'] }),
        portRow(1000, 'n', 1, { categories: ['a'] }),
        portRow(10, 'n', 1),
      ],
      map,
    )
    expect(sortByCategoryText(rows).map((row) => row.port)).toEqual([2000, 3000, 1000, 10, 9000])
    expect(rowsOfCategory(rows, 'b').map((row) => row.port)).toEqual([3000, 2000])
    expect(rowsOfCategory(rows, null)).toHaveLength(5)
  })
})

describe('row identity across reloads', () => {
  it('keeps the previous object of every unchanged row, in the order of the new answer', () => {
    const previous = [portRow(3000, 'node', 1), portRow(5432, 'postgres', 2), portRow(53, 'dns', 3)]
    const next = [
      portRow(53, 'dns', 3),
      portRow(3000, 'node', 1, { cpu_usage: 1.5 }),
      portRow(5432, 'postgres', 2),
      portRow(5432, 'postgres', 2, { protocol: 'udp' }),
      portRow(8080, 'nginx', 4),
    ]
    const kept = keepUnchangedRows(previous, next)
    expect(kept.map((row) => [row.port, row.protocol])).toEqual(next.map((row) => [row.port, row.protocol]))
    expect(kept.map((row) => previous.includes(row))).toEqual([true, false, true, false, false])
    expect(kept[1]).toBe(next[1])
  })

  it('gives the same display row for a kept row, and new ones once the categories change', () => {
    const toShown = cachedDisplayRows()
    const rows = [portRow(3000, 'node', 1, { categories: ['a'] })]
    const [first] = toShown(rows, map)
    expect(toShown(rows, map)[0]).toBe(first)
    expect(toShown([{ ...rows[0] }], map)[0]).not.toBe(first)
    const renamed = categoryMap([{ id: 'a', name: 'Frontend' }])
    expect(toShown(rows, renamed)[0].category).toBe('Frontend')
  })
})

describe('categoryTagStyle', () => {
  it.each([
    ['前端开发', 'dev', 'dev'],
    ['Dev Tools', 'neutral', 'dev'],
    ['数据库', 'database', 'database'],
    ['Main DB', 'neutral', 'database'],
    ['后端', 'backend', 'backend'],
    ['Backoffice', 'neutral', 'backend'],
    ['开发, 数据库', 'dev', 'dev'],
    ['未分类', 'neutral', 'neutral'],
    [undefined, 'neutral', 'neutral'],
  ])('%s: table %s, card %s', (text, table, card) => {
    expect([categoryTagStyle(text, 'table'), categoryTagStyle(text, 'card')]).toEqual([table, card])
  })
})

describe('navCategories', () => {
  it('keeps visible categories by sort order, then name, with the default colour', () => {
    const list = [
      { id: '1', name: 'beta', sort_order: 2, color: '#ff0000' },
      { id: '2', name: 'alpha', sort_order: 2, color: null },
      { id: '3', name: 'hidden', sort_order: 0, hidden: true },
      { id: '4', name: 'zeta', sort_order: 'x' },
      { id: '5', name: 'first', sort_order: -1 },
    ]
    expect(navCategories(list)).toEqual([
      { id: '5', name: 'first', color: '#6366f1' },
      { id: '4', name: 'zeta', color: '#6366f1' },
      { id: '2', name: 'alpha', color: '#6366f1' },
      { id: '1', name: 'beta', color: '#ff0000' },
    ])
  })

  it.each([[undefined], [null], ['categories'], [{ length: 2 }]])('%j is no list', (value) => {
    expect(navCategories(value)).toEqual([])
  })
})

describe('treePortTags', () => {
  it.each([
    [[3000, 3001, 5173, 8080, 9229], [3000, 3001, 5173], 2, ':8080, :9229'],
    [[80, 443, 8443], [80, 443, 8443], 0, ''],
    [[], [], 0, ''],
    [undefined, [], 0, ''],
  ])('%j', (ports, shown, more, title) => {
    expect(treePortTags(ports)).toEqual({ shown, more, moreTitle: title })
  })
})

// A record that holds itself, which JSON cannot write.
function cyclic(): Record<string, unknown> {
  const value: Record<string, unknown> = { code: 3 }
  value.self = value
  return value
}

describe('errorText', () => {
  it.each([
    ['端口 3000 未找到', '端口 3000 未找到'],
    [new Error('boom'), 'boom'],
    [{ message: 'refused' }, 'refused'],
    [{ code: 3 }, '{"code":3}'],
    [undefined, 'undefined'],
    [cyclic(), '[object Object]'],
  ])('%s', (value, text) => {
    expect(errorText(value)).toBe(text)
  })
})
