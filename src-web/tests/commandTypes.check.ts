// Checked by the type check of every build (vue-tsc) and never run: each call marked as an
// expected error must fail to compile, so a bridge that let one through fails the build.
import { invoke } from '../src/bridge'

export function refusedCalls(): void {
  // @ts-expect-error: a misspelt command
  void invoke('list_port')
  // @ts-expect-error: a command name in the wrong case
  void invoke('Kill_port', { port: 3000, force: false })
  // @ts-expect-error: a name the back end does not have
  void invoke('add_port_forward', { localPort: 3000 })
  // @ts-expect-error: an argument of the wrong type
  void invoke('kill_port', { port: '3000', force: false })
  // @ts-expect-error: a misspelt argument key (the keys are camel case)
  void invoke('add_port_to_category', { category_id: 'web', port: 3000 })
  // @ts-expect-error: a required argument left out
  void invoke('kill_port', { port: 3000 })
  // @ts-expect-error: the arguments of a command that needs them left out
  void invoke('toggle_favorite')
  // @ts-expect-error: an argument of a command that takes none
  void invoke('list_ports', { port: 3000 })
  // @ts-expect-error: a record argument with a misnamed member (records keep snake case)
  void invoke('add_monitor_rule', { rule: { pattern: '3000', ruleType: 'timeout', timeout_secs: 60, auto_terminate: false } })
}

export async function acceptedCalls(): Promise<void> {
  const count: number = (await invoke('list_ports')).count
  // An optional argument may be left out, null or given.
  await invoke('get_idle_ports')
  await invoke('get_idle_ports', { threshold: null })
  const idle: number = (await invoke('get_idle_ports', { threshold: 600 })).ports[0].idleSeconds
  const id: string = await invoke('create_category', { request: { name: 'Web', color: null } })
  const status: number = (await invoke('test_webhook', { url: 'http://127.0.0.1:9/', payload: {} })).statusCode
  // @ts-expect-error: an answer taken for what it is not
  const wrong: number = await invoke('export_history_csv')
  void [count, idle, id, status, wrong]
}
