import type { PortView } from './portTypes'

// One port number can be listened on over TCP and UDP, or by two processes: rows and cards are
// told apart by all three.
export function rowKey(row: PortView): string {
  return `${row.protocol ?? 'tcp'}-${row.port}-${row.process?.pid ?? 0}`
}
