import { describe, expect, it } from 'vitest'
import {
  appendCategory,
  categoryRows,
  darkenColor,
  isMissingCommand,
  randomUuid,
  removeCategory,
  replaceCategory,
} from '../src/main/views/settings/categoryConfig'

// A settings document as `get_config` gives it, with members the category code must not touch.
function documentWith() {
  return {
    scan: { refresh_interval: 2 },
    categories: [
      { id: 'b', name: '数据库', color: '#10b981', icon: '🐘', hidden: false, sort_order: 2, is_preset: true },
      { id: 'a', name: '开发', color: null, icon: null, hidden: 'no', sort_order: 'first', is_preset: false },
      { id: 'c', name: '后端', color: '#f59e0b', icon: '🔧', hidden: true, sort_order: 0, is_preset: false },
    ],
    port_categories: [
      { port: 3000, category_ids: ['a', 'b'] },
      { port: 5432, category_ids: ['b'] },
      { port: 8080, category_ids: 'b' },
    ],
  } as Record<string, unknown>
}

describe('darkenColor', () => {
  it.each([
    ['#6366f1', '#4548d3'],
    ['#FFFFFF', '#e1e1e1'],
    ['#1d1d1d', '#000000'],
    ['#1e2010', '#000200'],
    ['#000000', '#000000'],
    ['not a colour', 'not a colour'],
  ])('%s darkens to %s', (color, darker) => {
    expect(darkenColor(color)).toBe(darker)
  })
})

describe('isMissingCommand', () => {
  it.each([
    ['command create_category not found', true],
    ['Command Not Found', true],
    ['COMMAND delete_category NOT FOUND', true],
    ['分类不存在', false],
    ['not found', false],
    ['command failed', false],
  ])('%j: %s', (text, missing) => {
    expect(isMissingCommand(text)).toBe(missing)
  })
})

describe('the categories of the settings document', () => {
  it('lists them by sort order (stored order among equals) with their port counts', () => {
    expect(categoryRows(documentWith())).toEqual([
      { id: 'a', name: '开发', color: undefined, icon: undefined, hidden: false, sort_order: 0, is_preset: false, port_count: 1 },
      { id: 'c', name: '后端', color: '#f59e0b', icon: '🔧', hidden: true, sort_order: 0, is_preset: false, port_count: 0 },
      { id: 'b', name: '数据库', color: '#10b981', icon: '🐘', hidden: false, sort_order: 2, is_preset: true, port_count: 2 },
    ])
    expect(categoryRows({ categories: 'none', port_categories: null })).toEqual([])
  })

  it('appends a new one after the others, and makes the port mappings a list', () => {
    const config = appendCategory(
      { categories: documentWith().categories, port_categories: 'broken', keep: 1 },
      { name: 'Web', color: null, icon: '🌐' },
      'new-id',
    )
    expect((config.categories as unknown[]).at(-1)).toEqual({
      id: 'new-id',
      name: 'Web',
      color: null,
      icon: '🌐',
      hidden: false,
      sort_order: 3,
      is_preset: false,
    })
    expect(config.port_categories).toEqual([])
    expect(config.keep).toBe(1)
    expect(appendCategory({}, { name: 'Only', color: '#123456', icon: null }, 'x').categories).toEqual([
      { id: 'x', name: 'Only', color: '#123456', icon: null, hidden: false, sort_order: 0, is_preset: false },
    ])
  })

  it('refuses a name that is already taken, exactly', () => {
    expect(() => appendCategory(documentWith(), { name: '开发', color: null, icon: null }, 'x')).toThrow("分类 '开发' 已存在")
    expect(() => appendCategory(documentWith(), { name: '开发 ', color: null, icon: null }, 'x')).not.toThrow()
  })

  it('replaces the name, colour and icon of one, keeping the rest', () => {
    const config = replaceCategory(documentWith(), 'b', { name: 'DB', color: '#000000', icon: null })
    expect((config.categories as unknown[])[0]).toEqual({
      id: 'b',
      name: 'DB',
      color: '#000000',
      icon: null,
      hidden: false,
      sort_order: 2,
      is_preset: true,
    })
    // Keeping its own name is no clash.
    expect(() => replaceCategory(documentWith(), 'b', { name: '数据库', color: null, icon: null })).not.toThrow()
    expect(() => replaceCategory(documentWith(), 'b', { name: '后端', color: null, icon: null })).toThrow("分类 '后端' 已存在")
    expect(() => replaceCategory(documentWith(), 'gone', { name: 'x', color: null, icon: null })).toThrow('分类不存在')
  })

  it('removes one and its id from every port mapping', () => {
    const config = removeCategory(documentWith(), 'b')
    expect((config.categories as { id: string }[]).map((c) => c.id)).toEqual(['a', 'c'])
    expect(config.port_categories).toEqual([
      { port: 3000, category_ids: ['a'] },
      { port: 5432, category_ids: [] },
      { port: 8080, category_ids: [] },
    ])
  })
})

it('makes random version-4 UUIDs in lower case', () => {
  const ids = new Set(Array.from({ length: 20 }, randomUuid))
  expect(ids.size).toBe(20)
  for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
})
