// The answer of `get_daemon_status`, replaced whole by each answer.
export interface DaemonStatus {
  running: boolean
  pid: number | null
  uptime_secs: number
  memory_bytes: number
  ipc_connected: boolean
  message_count: number
  service_installed: boolean
  auto_start: boolean
  auto_restart: boolean
  // The installed job's program is down after a failed run, whatever else runs.
  service_failing: boolean
}

export const initialStatus: Readonly<DaemonStatus> = Object.freeze({
  running: false,
  pid: null,
  uptime_secs: 0,
  memory_bytes: 0,
  ipc_connected: false,
  message_count: 0,
  service_installed: false,
  auto_start: false,
  auto_restart: true,
  service_failing: false,
})
