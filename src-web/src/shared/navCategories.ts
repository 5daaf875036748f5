// The categories the sidebar lists: visible ones, by sort order and then by name.

export interface NavCategory {
  id: string
  name: string
  color: string
}

// A category without a colour of its own is drawn in this one.
export const DEFAULT_CATEGORY_COLOR = '#6366f1'

interface CategoryLike {
  id?: unknown
  name?: unknown
  color?: unknown
  hidden?: unknown
  sort_order?: unknown
}

function order(category: CategoryLike): number {
  return typeof category.sort_order === 'number' && Number.isFinite(category.sort_order) ? category.sort_order : 0
}

// Takes whatever the back end sent; a member that is not a list counts as no categories.
export function navCategories(list: unknown): NavCategory[] {
  if (!Array.isArray(list)) return []
  return (list as CategoryLike[])
    .filter((category) => category !== null && typeof category === 'object' && category.hidden !== true)
    .sort((a, b) => order(a) - order(b) || String(a.name ?? '').localeCompare(String(b.name ?? '')))
    .map((category) => ({
      id: String(category.id ?? ''),
      name: String(category.name ?? ''),
      color: typeof category.color === 'string' && category.color !== '' ? category.color : DEFAULT_CATEGORY_COLOR,
    }))
}
