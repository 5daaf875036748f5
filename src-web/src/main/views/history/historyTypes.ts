// One record of "get_history", newest first.
export interface HistoryRecord {
  id: string
  timestamp: number
  action: string
  processName?: string | null
  port?: number | null
  pid?: number | null
  success?: boolean | null
}
