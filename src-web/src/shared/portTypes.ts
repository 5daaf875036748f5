// The back end's port records as the command "list_ports" and the event "port-update" carry them.

export type ProcessType = 'node_js' | 'python' | 'docker' | 'database' | 'web_server' | 'system' | 'unknown'

export interface ProcessInfo {
  pid: number
  name: string
  cmdline: string[]
  exe_path: string | null
  uid: number | null
  process_type: ProcessType
}

export interface PortView {
  port: number
  addresses: string[]
  process: ProcessInfo
  protocol: 'tcp' | 'udp'
  is_active: boolean | null
  is_favorite: boolean
  is_watched: boolean
  categories: string[]
  cpu_usage: number | null
  memory_bytes: number | null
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

// How the dashboard lays out its rows: a table or cards.
export type ViewMode = 'list' | 'card'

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
  process?: Partial<ProcessInfo> | null
  cpu_usage?: number | null
  memory_bytes?: number | null
  command_line?: string | null
}
