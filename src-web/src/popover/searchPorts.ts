import type { PortView } from '../shared/portTypes'

// The popover's search: a blank text shows every row; otherwise a row stays when its process
// name (without letter case), its port or its process id contains the text as typed, blanks
// included, so a leading blank can only match inside a name.
export function searchPorts(ports: readonly PortView[], text: string): PortView[] {
  if (text.trim() === '') return [...ports]
  const q = text.toLowerCase()
  return ports.filter((row) => {
    const pid = row.process?.pid
    return (
      (row.process?.name ?? '').toLowerCase().includes(q) || String(row.port).includes(q) || (pid ? String(pid).includes(q) : false)
    )
  })
}
