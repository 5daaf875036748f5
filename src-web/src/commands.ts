// The back end's commands, each with the arguments it takes and the answer it gives, so that the
// type check refuses a misspelt name, a missing or misnamed argument and an argument of the wrong
// type. Argument members are camel case; an argument that is itself a record keeps the snake-case
// members of its type, and so do nearly all answers (the idle rows and the webhook test's
// `statusCode` are camel case). Numbers are JSON numbers whatever their width on the back end.
import type { DaemonLogEntry } from './main/views/daemon/daemonLog'
import type { DaemonStatus } from './main/views/daemon/daemonTypes'
import type { HistoryRecord } from './main/views/history/historyTypes'
import type { IdleEntry } from './main/views/monitor/idleLook'
import type { MonitorRule, RuleRequest } from './main/views/monitor/monitorRules'
import type { TreeNodeData } from './main/views/process-tree/treeTypes'
import type { CheckUpdateResponse } from './main/views/settings/updateTypes'
import type { TestResult } from './main/views/webhook/webhookTypes'
import type { SystemMetrics } from './main/layout/systemLoad'
import type { CategoryItem, PortView } from './shared/portTypes'

export interface PortListResponse {
  ports: PortView[]
  count: number
}

// `success` false with a message when the process outlived the wait.
export interface KillResponse {
  success: boolean
  message: string
}

export interface FavoriteToggleResponse {
  port: number
  is_favorite: boolean
}

export interface FullscreenProtectionResponse {
  enabled: boolean
  paused: boolean
}

// Absent or null members of a new category get no colour or icon.
export interface CreateCategoryRequest {
  name: string
  color?: string | null
  icon?: string | null
}

// Absent or null members keep their stored value.
export interface UpdateCategoryRequest {
  id: string
  name?: string | null
  color?: string | null
  icon?: string | null
  hidden?: boolean | null
  sort_order?: number | null
}

export interface WebhookItem {
  id: string
  name: string
  url: string
  enabled: boolean
  events: string[]
  method: string
  param_type: string
}

// Absent or null members get the back end's defaults.
export interface AddWebhookRequest {
  name?: string | null
  url: string
  events?: string[] | null
  method?: string | null
  param_type?: string | null
}

// Absent or null members keep their stored value.
export interface UpdateWebhookRequest {
  id: string
  name?: string | null
  url?: string | null
  enabled?: boolean | null
  events?: string[] | null
  method?: string | null
  param_type?: string | null
}

export interface TrafficData {
  pid: number
  name: string
  bytes_in_rate: number
  bytes_out_rate: number
}

export interface TrafficHistoryPoint {
  timestamp: number
  bytes_in: number
  bytes_out: number
}

export interface ForwardResponse {
  id: string
  success: boolean
}

export interface K8sContextResponse {
  contexts: string[]
  current: string
}

// The settings document with its sections (`scan`, `ui`, `process`, `favorites`, `watch_list`,
// `categories`, `port_categories`, `idle`, `webhooks`). The views read the few members they use
// with checks of their own and send the document back whole, so its sections stay open here.
export type AppConfig = Record<string, unknown>

// A command without arguments takes an empty object, or none.
type NoArgs = Record<string, never>

interface Command<Args, Answer> {
  args: Args
  answer: Answer
}

export interface Commands {
  list_ports: Command<NoArgs, PortListResponse>
  kill_port: Command<{ port: number; force: boolean }, KillResponse>
  kill_process: Command<{ pid: number; force: boolean }, KillResponse>
  open_file_location: Command<{ path: string }, null>
  get_process_tree: Command<NoArgs, { tree: TreeNodeData[] }>
  get_system_metrics: Command<NoArgs, SystemMetrics>
  get_history: Command<NoArgs, { records: HistoryRecord[] }>
  clear_history: Command<NoArgs, null>
  export_history_csv: Command<NoArgs, string>
  list_categories: Command<NoArgs, { categories: CategoryItem[] }>
  create_category: Command<{ request: CreateCategoryRequest }, string>
  update_category: Command<{ request: UpdateCategoryRequest }, null>
  delete_category: Command<{ id: string }, boolean>
  get_category_ports: Command<{ categoryId: string }, number[]>
  add_port_to_category: Command<{ categoryId: string; port: number }, boolean>
  remove_port_from_category: Command<{ categoryId: string; port: number }, boolean>
  toggle_favorite: Command<{ port: number }, FavoriteToggleResponse>
  get_idle_ports: Command<{ threshold?: number | null }, { ports: IdleEntry[] }>
  ignore_idle_port: Command<{ port: number }, null>
  pause_idle_manager: Command<NoArgs, null>
  resume_idle_manager: Command<NoArgs, null>
  toggle_fullscreen_protection: Command<{ enabled: boolean }, FullscreenProtectionResponse>
  get_monitor_rules: Command<NoArgs, { rules: MonitorRule[] }>
  add_monitor_rule: Command<{ rule: RuleRequest }, null>
  delete_monitor_rule: Command<{ id: string }, null>
  set_monitor_rule_auto_terminate: Command<{ id: string; enabled: boolean }, null>
  get_config: Command<NoArgs, AppConfig>
  save_config: Command<{ config: AppConfig }, null>
  show_main_window: Command<NoArgs, null>
  quit_app: Command<NoArgs, null>
  get_daemon_status: Command<NoArgs, DaemonStatus>
  start_daemon: Command<NoArgs, null>
  stop_daemon: Command<NoArgs, null>
  install_service: Command<NoArgs, null>
  uninstall_service: Command<NoArgs, null>
  set_auto_restart: Command<{ enabled: boolean }, null>
  get_daemon_logs: Command<NoArgs, { logs: DaemonLogEntry[] }>
  clear_daemon_logs: Command<NoArgs, null>
  get_traffic: Command<NoArgs, TrafficData[]>
  get_traffic_history: Command<{ pid: number; count: number }, TrafficHistoryPoint[]>
  start_k8s_forward: Command<{ namespace: string; podName: string; localPort: number; remotePort: number }, ForwardResponse>
  start_ssh_tunnel: Command<{ host: string; localPort: number; remotePort: number }, ForwardResponse>
  stop_forward: Command<{ id: string }, null>
  get_port_forwards: Command<NoArgs, { forwards: unknown[] }>
  get_k8s_contexts: Command<NoArgs, K8sContextResponse>
  get_webhooks: Command<NoArgs, { webhooks: WebhookItem[] }>
  add_webhook: Command<{ request: AddWebhookRequest }, string>
  update_webhook: Command<{ request: UpdateWebhookRequest }, null>
  delete_webhook: Command<{ id: string }, null>
  toggle_webhook: Command<{ id: string; enabled: boolean }, null>
  test_webhook: Command<{ url: string; method?: string | null; payload: unknown }, TestResult>
  check_update: Command<NoArgs, CheckUpdateResponse>
}

export type CommandName = keyof Commands
// Maps of their own, so that a generic command's answer stays that command's (an indexed access
// into the table would widen to every command's answer).
type ArgsTable = { [C in CommandName]: Commands[C]['args'] }
type AnswerTable = { [C in CommandName]: Commands[C]['answer'] }
export type CommandArgs<C extends CommandName> = ArgsTable[C]
export type CommandAnswer<C extends CommandName> = AnswerTable[C]

// The commands whose argument object may be left out: those without a required member.
export type OptionalArgsCommand = { [C in CommandName]: NoArgs extends CommandArgs<C> ? C : never }[CommandName]
