// The records the main window receives from the back end, as far as its views read them.
// Every member is optional: the views must not break on a row that lacks one.

export interface ProcessInfo {
  pid?: number | null
  name?: string | null
  cmdline?: string[] | string | null
  exe_path?: string | null
  uid?: number | null
  process_type?: string | null
}

export interface PortView {
  port: number
  addresses?: string[]
  process?: ProcessInfo | null
  protocol?: string | null
  is_active?: boolean | null
  is_favorite?: boolean | null
  is_watched?: boolean | null
  categories?: string[] | null
  cpu_usage?: number | null
  memory_bytes?: number | null
}

// A port row with the names of its categories, as the dashboard shows it.
export interface DisplayRow extends PortView {
  category?: string
}

export interface CategoryItem {
  id: string
  name: string
  color?: string | null
  icon?: string | null
  hidden?: boolean | null
  sort_order?: number | null
  is_preset?: boolean | null
  port_count?: number | null
}

export type ProtocolChoice = 'All' | 'TCP' | 'UDP'
export type StatusChoice = 'All' | 'Listen' | 'Established'

// What the filter dialog applies; an empty or 0 bound means no bound.
export interface FilterCriteria {
  minPort: number | '' | null
  maxPort: number | '' | null
  protocol: ProtocolChoice
  status: StatusChoice
  processName: string
}

export function defaultCriteria(): FilterCriteria {
  return { minPort: '', maxPort: '', protocol: 'All', status: 'All', processName: '' }
}

// What the detail dialog shows: a port row, or the record the process tree builds for a node.
export interface DetailPort {
  port?: number | null
  protocol?: string | null
  status?: string | null
  process?: ProcessInfo | null
  cpu_usage?: number | null
  memory_bytes?: number | null
  command_line?: string | null
}
