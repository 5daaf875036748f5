// The views of the main window's content area, by the ids that the sidebar navigates with.
const VIEW_IDS = [
  'dashboard',
  'favorites',
  'categoryMgmt',
  'processTree',
  'monitor',
  'webhook',
  'daemon',
  'history',
  'settings',
] as const

export type ViewId = (typeof VIEW_IDS)[number]

// A view that the "tarnwick:navigate" event names but the window does not have: the content area
// stays empty under that name.
export interface UnknownView {
  readonly unknown: string
}

export type ActiveView = ViewId | UnknownView

export function viewOf(name: string): ActiveView {
  return (VIEW_IDS as readonly string[]).includes(name) ? (name as ViewId) : { unknown: name }
}

export function viewName(view: ActiveView): string {
  return typeof view === 'string' ? view : view.unknown
}
