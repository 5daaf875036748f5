import type { ActiveView } from '../viewIds'

// The counts the sidebar shows beside its entries, handed down from the window's root.
export interface NavCounts {
  activeView: ActiveView
  portsCount: number
  favoritesCount: number
  categoryCounts: Record<string, number>
}
