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

export interface PortList {
  ports: PortView[]
  count: number
}
