// The port tags of a process-tree node: the first three, then one tag for the rest.

export interface TreePortTags {
  shown: number[]
  more: number
  moreTitle: string
}

export function treePortTags(ports: readonly number[] | null | undefined): TreePortTags {
  const list = Array.isArray(ports) ? ports : []
  const rest = list.slice(3)
  return {
    shown: list.slice(0, 3),
    more: rest.length,
    moreTitle: rest.map((port) => `:${port}`).join(', '),
  }
}
