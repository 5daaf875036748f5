import type { DisplayRow } from '../../../shared/portTypes'

// What the table and the cards report about their rows.
export interface PortRowEvents {
  select: [row: DisplayRow]
  detail: [row: DisplayRow]
  kill: [port: number]
  toggleFavorite: [port: number]
}
