import type { AppConfig } from '../../../commands'
import type { CategoryItem } from '../../../shared/portTypes'

// The categories edited straight in the settings document, for a back end that offers no
// category commands. Each function changes the document it is given and returns it, or fails
// with the text the user sees in the category dialog.

export type ConfigDocument = AppConfig

export interface CategoryFields {
  name: string
  color: string | null
  icon: string | null
}

interface StoredCategory {
  id?: unknown
  name?: unknown
  color?: unknown
  icon?: unknown
  hidden?: unknown
  sort_order?: unknown
  is_preset?: unknown
}

interface PortMapping {
  category_ids?: unknown
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : []
}

// A back end without the command answers with a text such as "command create_category not found".
export function isMissingCommand(errorText: string): boolean {
  const lowered = errorText.toLowerCase()
  return lowered.includes('command') && lowered.includes('not found')
}

// A random version-4 UUID in lower case, from the page's random source (which, unlike
// `crypto.randomUUID`, every page has, whatever its origin).
export function randomUuid(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16))
  bytes[6] = (bytes[6] & 0x0f) | 0x40
  bytes[8] = (bytes[8] & 0x3f) | 0x80
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

// The rows of the category list, built from the document: port counts from the mappings,
// sorted by sort order with the stored order kept among equals.
export function categoryRows(config: ConfigDocument): CategoryItem[] {
  const counts = new Map<string, number>()
  for (const mapping of listOf<PortMapping>(config.port_categories)) {
    for (const id of listOf<unknown>(mapping?.category_ids)) counts.set(String(id), (counts.get(String(id)) ?? 0) + 1)
  }
  return listOf<StoredCategory>(config.categories)
    .filter((c) => c !== null && typeof c === 'object')
    .map((c) => ({
      id: String(c.id ?? ''),
      name: String(c.name ?? ''),
      color: typeof c.color === 'string' ? c.color : undefined,
      icon: typeof c.icon === 'string' ? c.icon : undefined,
      hidden: c.hidden === true,
      sort_order: typeof c.sort_order === 'number' && Number.isFinite(c.sort_order) ? c.sort_order : 0,
      is_preset: c.is_preset === true,
      port_count: counts.get(String(c.id ?? '')) ?? 0,
    }))
    .sort((a, b) => a.sort_order - b.sort_order)
}

function duplicateName(name: string): string {
  return `分类 '${name}' 已存在`
}

export function appendCategory(config: ConfigDocument, fields: CategoryFields, id: string): ConfigDocument {
  const categories = listOf<StoredCategory>(config.categories)
  if (categories.some((c) => c?.name === fields.name)) throw duplicateName(fields.name)
  config.categories = [
    ...categories,
    { id, name: fields.name, color: fields.color, icon: fields.icon, hidden: false, sort_order: categories.length, is_preset: false },
  ]
  if (!Array.isArray(config.port_categories)) config.port_categories = []
  return config
}

export function replaceCategory(config: ConfigDocument, id: string, fields: CategoryFields): ConfigDocument {
  const categories = listOf<StoredCategory>(config.categories)
  const target = categories.find((c) => c?.id === id)
  if (!target) throw '分类不存在'
  if (categories.some((c) => c !== target && c?.name === fields.name)) throw duplicateName(fields.name)
  Object.assign(target, fields)
  return config
}

export function removeCategory(config: ConfigDocument, id: string): ConfigDocument {
  config.categories = listOf<StoredCategory>(config.categories).filter((c) => c?.id !== id)
  for (const mapping of listOf<PortMapping>(config.port_categories)) {
    if (mapping === null || typeof mapping !== 'object') continue
    mapping.category_ids = listOf<unknown>(mapping.category_ids).filter((c) => c !== id)
  }
  return config
}

// The colour with each of red, green and blue lowered by `amount`, none below 0.
export function darkenColor(color: string, amount = 30): string {
  const match = /^#([0-9a-f]{6})$/i.exec(color)
  if (!match) return color
  const value = Number.parseInt(match[1], 16)
  const channels = [16, 8, 0].map((shift) => Math.min(255, Math.max(0, ((value >> shift) & 0xff) - amount)))
  return `#${channels.map((c) => c.toString(16).padStart(2, '0')).join('')}`
}
