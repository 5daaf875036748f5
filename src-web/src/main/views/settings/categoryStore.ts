import { invoke } from '../../../bridge'
import {
  appendCategory,
  categoryRows,
  isMissingCommand,
  randomUuid,
  removeCategory,
  replaceCategory,
  type CategoryFields,
  type ConfigDocument,
} from './categoryConfig'
import { errorText } from '../../../shared/errorText'
import type { CategoryItem } from '../../../shared/portTypes'
import { CATEGORIES_CHANGED } from '../../../shared/useWindowEvent'

// The settings view's category work: the category commands first and, for a back end that
// does not offer them, the same change made in the settings document.

export interface CategoryEdit extends CategoryFields {
  id?: string
}

async function editConfig(change: (config: ConfigDocument) => ConfigDocument): Promise<void> {
  const config = await invoke('get_config')
  await invoke('save_config', { config: change(config) })
}

async function loadFromConfig(): Promise<CategoryItem[]> {
  return categoryRows(await invoke('get_config'))
}

export async function loadCategories(): Promise<CategoryItem[]> {
  try {
    const answer = await invoke('list_categories')
    if (!Array.isArray(answer?.categories)) throw 'list_categories answered no category list'
    return answer.categories
  } catch (error) {
    console.error('Failed to load categories:', error)
    try {
      return await loadFromConfig()
    } catch (fallbackError) {
      console.error('Failed to load categories (fallback):', fallbackError)
      return []
    }
  }
}

function announce(): void {
  window.dispatchEvent(new Event(CATEGORIES_CHANGED))
}

// Runs a category change; on success gives the new list and tells the main window. A missing
// command runs `fallback` on the settings document instead. Fails with the error text.
// `alsoPlain` logs a failed fallback under the plain failure text as well.
async function change(
  command: () => Promise<unknown>,
  fallback: (config: ConfigDocument) => ConfigDocument,
  failure: string,
  alsoPlain = false,
): Promise<CategoryItem[]> {
  let rows: CategoryItem[]
  try {
    await command()
    rows = await loadCategories()
  } catch (error) {
    const text = errorText(error)
    if (!isMissingCommand(text)) {
      console.error(`Failed to ${failure}:`, error)
      throw text
    }
    try {
      await editConfig(fallback)
      rows = await loadFromConfig()
    } catch (fallbackError) {
      console.error(`Failed to ${failure} (fallback):`, fallbackError)
      if (alsoPlain) console.error(`Failed to ${failure}:`, fallbackError)
      throw errorText(fallbackError)
    }
  }
  announce()
  return rows
}

// Saving sends the trimmed name; a new category sends no colour or icon rather than empty ones.
export function saveCategory(edit: CategoryEdit): Promise<CategoryItem[]> {
  const { id } = edit
  const name = edit.name.trim()
  if (id !== undefined) {
    return change(
      () => invoke('update_category', { request: { id, name, color: edit.color, icon: edit.icon ?? '' } }),
      (config) => replaceCategory(config, id, { name, color: edit.color, icon: edit.icon }),
      'save category',
    )
  }
  const fields = { name, color: edit.color || null, icon: edit.icon }
  return change(
    () => invoke('create_category', { request: fields }),
    (config) => appendCategory(config, fields, randomUuid()),
    'save category',
  )
}

export function deleteCategory(id: string): Promise<CategoryItem[]> {
  return change(
    () => invoke('delete_category', { id }),
    (config) => removeCategory(config, id),
    'delete category',
    true,
  )
}
