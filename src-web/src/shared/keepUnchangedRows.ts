import type { PortView } from './portTypes'
import { rowKey } from './rowKey'

// What a row holds, written once per row object.
const contents = new WeakMap<PortView, string>()

function contentOf(row: PortView): string {
  let text = contents.get(row)
  if (text === undefined) {
    text = JSON.stringify(row)
    contents.set(row, text)
  }
  return text
}

// The rows of a fresh answer, with every row that equals the one of the same key in the
// previous list replaced by that previous object. Rows that did not change thus keep their
// identity across reloads, and the views skip drawing them again.
export function keepUnchangedRows(previous: readonly PortView[], next: readonly PortView[]): PortView[] {
  const known = new Map<string, PortView>()
  for (const row of previous) known.set(rowKey(row), row)
  return next.map((row) => {
    const before = known.get(rowKey(row))
    return before !== undefined && contentOf(before) === contentOf(row) ? before : row
  })
}
