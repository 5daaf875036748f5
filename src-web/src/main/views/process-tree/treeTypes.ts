// A node of "get_process_tree" as the back end sends it.
export interface TreeNodeData {
  pid: number
  ppid?: number | null
  name?: string | null
  ports?: number[] | null
  cpu_usage?: number | null
  memory_bytes?: number | null
  children?: TreeNodeData[] | null
}
