import type { Ref } from 'vue'
import { invoke } from '../bridge'
import { guard } from '../shared/guard'
import type { PortView } from '../shared/portTypes'
import { replaceRow } from './replaceRow'

// Flips a port's star at once and lets the answer settle it; a failure puts the old mark back.
// A second toggle of a port whose first has not answered is dropped.
export function useFavoriteToggle(rows: Ref<PortView[]>): (port: number) => Promise<void> {
  const inFlight = new Set<number>()

  return async function toggleFavorite(port: number): Promise<void> {
    if (inFlight.has(port)) return
    inFlight.add(port)
    const row = rows.value.find((candidate) => candidate.port === port)
    const previous = row?.is_favorite
    const flipped = row ? replaceRow(rows, row, { is_favorite: !previous }) : undefined
    const done = await guard('Failed to toggle favorite:', async () => {
      const answer = await invoke('toggle_favorite', { port })
      const settled = rows.value.find((candidate) => candidate.port === answer?.port)
      if (settled && typeof answer?.is_favorite === 'boolean') replaceRow(rows, settled, { is_favorite: answer.is_favorite })
    })
    if (!done && flipped && typeof previous === 'boolean') replaceRow(rows, flipped, { is_favorite: previous })
    inFlight.delete(port)
  }
}
