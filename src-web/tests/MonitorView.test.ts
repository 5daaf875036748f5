import { enableAutoUnmount, flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { IdleEntry } from '../src/main/views/monitor/idleLook'
import type { MonitorRule } from '../src/main/views/monitor/monitorRules'
import MonitorView from '../src/main/views/monitor/MonitorView.vue'
import { fake } from './fakeBridge'
import { advance, deferred, mountMain, stubAlert, useManualTimers } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

function idle(port: number, name: string, more: Partial<IdleEntry> = {}): IdleEntry {
  return {
    port,
    process: { pid: port + 1, name },
    idleSeconds: 450,
    timeoutSecs: 600,
    memoryBytes: 1048576,
    autoTerminate: false,
    graceRemainingSecs: null,
    ...more,
  }
}

const rules: MonitorRule[] = [
  { id: 'whitelist-0', pattern: '^sshd$', rule_type: 'whitelist', timeout_secs: null, auto_terminate: false },
  { id: 'blacklist-0', pattern: '^java', rule_type: 'blacklist', timeout_secs: null, auto_terminate: false },
  { id: 'port-timeout-8080', pattern: '8080', rule_type: 'timeout', timeout_secs: 600, auto_terminate: true },
  { id: 'process-timeout-node', pattern: 'node', rule_type: 'timeout', timeout_secs: 0, auto_terminate: false },
]

let idleRows: IdleEntry[]

beforeEach(() => {
  fake.reset()
  idleRows = []
  fake.handle('get_config', () => ({ idle: { global_timeout_secs: 300 } }))
  fake.handle('get_idle_ports', () => ({ ports: structuredClone(idleRows) }))
  fake.handle('get_monitor_rules', () => ({ rules: structuredClone(rules) }))
  vi.spyOn(console, 'log').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function mountMonitor(locale: 'zh-CN' | 'en-US' = 'zh-CN') {
  const wrapper = mountMain(MonitorView, {}, locale)
  await flushPromises()
  return wrapper
}

async function openRules(wrapper: VueWrapper) {
  await wrapper.get('[data-testid="monitor-add"]').trigger('click')
  await flushPromises()
  return wrapper.get('[data-testid="rule-dialog"]')
}

const cards = (wrapper: VueWrapper) => wrapper.findAll('[data-testid="idle-card"]')

describe('MonitorView: idle cards', () => {
  it.each([
    ['the settings threshold', () => ({ idle: { global_timeout_secs: 900 } }), '900'],
    ['300 for a threshold of 0', () => ({ idle: { global_timeout_secs: 0 } }), '300'],
    ['300 for a missing one', () => ({ idle: {} }), '300'],
    [
      '300 when the settings cannot be read',
      () => {
        throw '配置加载失败: bad toml'
      },
      '300',
    ],
  ])('names %s in the empty state', async (_what, config, secs) => {
    fake.handle('get_config', config)
    const wrapper = await mountMonitor()
    const empty = wrapper.get('[data-testid="monitor-empty"]')
    expect(empty.text()).toContain('没有空闲端口')
    expect(empty.text()).toContain(`（默认 ${secs} 秒；当前未达到条件）`)
  })

  it('shows the threshold in English too', async () => {
    fake.handle('get_config', () => ({ idle: { global_timeout_secs: 120 } }))
    const wrapper = await mountMonitor('en-US')
    expect(wrapper.get('[data-testid="monitor-empty"]').text()).toContain('(default 120 seconds; none meet the condition yet)')
  })

  it('draws a card per entry with its texts, state and progress against the global threshold', async () => {
    idleRows = [
      idle(3000, 'node', { idleSeconds: 450, timeoutSecs: 600 }),
      idle(5173, 'vite', { idleSeconds: 601, autoTerminate: true, graceRemainingSecs: 42, timeoutSecs: null }),
      idle(8080, 'java', { idleSeconds: 1801, autoTerminate: true, graceRemainingSecs: null }),
    ]
    const wrapper = await mountMonitor()
    const [node, vite, java] = cards(wrapper)
    expect(node.get('[data-testid="idle-name"]').text()).toBe('node')
    expect(node.get('[data-testid="idle-meta"]').text().replace(/\s+/g, ' ')).toBe(':3000 · 已空闲 7分钟 前 · 阈值 600秒')
    expect(node.get('[data-testid="idle-badge"]').text()).toBe('仅监控')
    expect(node.get('[data-testid="idle-progress"]').attributes('style')).toContain('width: 100%')
    expect(node.classes()).toContain('idle-ok')
    expect(vite.get('[data-testid="idle-meta"]').text()).not.toContain('阈值')
    expect(vite.get('[data-testid="idle-badge"]').text()).toBe('将自动终止')
    expect(vite.get('[data-testid="idle-countdown"]').text()).toBe('· 42秒后终止')
    expect(vite.classes()).toContain('idle-warning')
    expect(java.find('[data-testid="idle-countdown"]').exists()).toBe(false)
    expect(java.classes()).toContain('idle-danger')
    expect(wrapper.find('[data-testid="monitor-empty"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="monitor-add-card"]').exists()).toBe(true)
  })

  it('polls every 5 s, keeps the cards when a poll fails, and stops when it goes', async () => {
    useManualTimers()
    idleRows = [idle(3000, 'node')]
    const wrapper = await mountMonitor()
    expect(fake.invoked('get_idle_ports')).toHaveLength(1)
    fake.handle('get_idle_ports', () => {
      throw '扫描端口失败: lsof missing'
    })
    await advance(5000)
    expect(fake.invoked('get_idle_ports')).toHaveLength(2)
    expect(cards(wrapper)).toHaveLength(1)
    expect(fake.listening('idle-warning')).toBe(1)
    wrapper.unmount()
    expect(fake.listening('idle-warning')).toBe(0)
    await advance(15000)
    expect(fake.invoked('get_idle_ports')).toHaveLength(2)
  })

  it('adds a trend sample only when ports or memory change', async () => {
    useManualTimers()
    idleRows = [idle(3000, 'node', { memoryBytes: 0 })]
    const wrapper = await mountMonitor()
    await advance(5000)
    const line = () => wrapper.get('polyline').attributes('points')
    expect(line()).toBe('0,16 120,16')
    idleRows = [idle(3000, 'node', { memoryBytes: 524288 })]
    await advance(5000)
    expect(line()).toBe('0.0,28.0 120.0,16.0')
  })

  it('whitelists a process by its escaped name and drops every card of that name', async () => {
    idleRows = [idle(3000, 'node.js [dev]'), idle(3001, 'node.js [dev]'), idle(4000, 'vite')]
    fake.handle('add_monitor_rule', () => null)
    const wrapper = await mountMonitor()
    await cards(wrapper)[0].get('[data-testid="idle-whitelist"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('add_monitor_rule')).toEqual([
      { rule: { pattern: '^node\\.js \\[dev\\]$', rule_type: 'whitelist', timeout_secs: null, auto_terminate: false } },
    ])
    expect(cards(wrapper).map((card) => card.attributes('data-port'))).toEqual(['4000'])
  })

  it('alerts a refused whitelist and keeps the card', async () => {
    const alert = stubAlert()
    idleRows = [idle(3000, 'node')]
    fake.handle('add_monitor_rule', () => {
      throw '配置保存失败: read-only file system'
    })
    const wrapper = await mountMonitor()
    await cards(wrapper)[0].get('[data-testid="idle-whitelist"]').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('加入白名单失败: 配置保存失败: read-only file system')
    expect(cards(wrapper)).toHaveLength(1)
  })

  it.each([
    ['an ended process loses its card', { success: true, message: '进程 node 已终止' }, []],
    ['a process that outlived the wait keeps it', { success: false, message: '进程终止超时' }, ['3000']],
  ])('ends without asking: %s', async (_what, answer, left) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const confirm = vi.fn()
    vi.stubGlobal('confirm', confirm)
    idleRows = [idle(3000, 'node')]
    fake.handle('kill_port', () => answer)
    const wrapper = await mountMonitor()
    await cards(wrapper)[0].get('[data-testid="idle-kill"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_port')).toEqual([{ port: 3000, force: false }])
    expect(confirm).not.toHaveBeenCalled()
    expect(cards(wrapper).map((card) => card.attributes('data-port'))).toEqual(left)
  })
})

describe('MonitorView: the rule manager', () => {
  it('lists the rules with tags, timeouts and switches, and filters them', async () => {
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    expect(wrapper.find('[data-testid="monitor-empty"]').exists()).toBe(false)
    const rows = dialog.findAll('[data-testid="rule-row"]')
    expect(rows.map((row) => row.get('[data-testid="rule-tag"]').text())).toEqual(['白名单', '黑名单', '超时', '超时'])
    expect(rows.map((row) => row.find('[data-testid="rule-timeout-text"]').exists())).toEqual([false, false, true, false])
    expect(rows[2].get('[data-testid="rule-timeout-text"]').text()).toBe('600s')
    expect(rows.map((row) => row.find('[data-testid="rule-switch"]').exists())).toEqual([false, true, true, true])
    expect(dialog.get('[data-testid="rule-count"]').text()).toBe('规则管理 (4 / 4)')
    await dialog.get('[data-filter="timeout"]').trigger('click')
    await dialog.get('[data-testid="rule-search"]').setValue('NO')
    expect(dialog.findAll('[data-testid="rule-row"]').map((row) => row.attributes('data-id'))).toEqual(['process-timeout-node'])
    expect(dialog.get('[data-testid="rule-count"]').text()).toBe('规则管理 (1 / 4)')
  })

  it('says so when there are no rules, and closes on ×, 关闭 and the dimmed area', async () => {
    fake.handle('get_monitor_rules', () => ({ rules: [] }))
    const wrapper = await mountMonitor()
    for (const close of ['rule-dialog-x', 'rule-dialog-close', 'rule-dialog']) {
      const dialog = await openRules(wrapper)
      expect(dialog.get('[data-testid="rules-empty"]').text()).toBe('暂无规则，请在左侧添加')
      await wrapper.get(`[data-testid="${close}"]`).trigger('click')
      expect(wrapper.find('[data-testid="rule-dialog"]').exists()).toBe(false)
    }
    expect(fake.invoked('get_monitor_rules')).toHaveLength(3)
  })

  it.each(['0', '70000'])('refuses a timeout rule for port %s without sending it', async (pattern) => {
    const alert = stubAlert()
    fake.handle('add_monitor_rule', () => null)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    await dialog.get('[data-testid="rule-pattern"]').setValue(pattern)
    await dialog.get('[data-testid="rule-add"]').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('端口号必须在 1~65535 之间')
    expect(fake.invoked('add_monitor_rule')).toEqual([])
    expect((dialog.get('[data-testid="rule-pattern"]').element as HTMLInputElement).value).toBe(pattern)
  })

  it.each([
    ['a port timeout', 'timeout', ' 8080 ', true, { pattern: '8080', rule_type: 'timeout', timeout_secs: 120, auto_terminate: true }],
    [
      'a process timeout',
      'timeout',
      'node',
      false,
      { pattern: 'node', rule_type: 'timeout', timeout_secs: 120, auto_terminate: false },
    ],
    [
      'a blacklist of digits, with no port check',
      'blacklist',
      '70000',
      true,
      { pattern: '70000', rule_type: 'blacklist', timeout_secs: null, auto_terminate: true },
    ],
  ])('adds %s, then reloads the rules and the idle entries', async (_what, type, pattern, auto, rule) => {
    fake.handle('add_monitor_rule', () => null)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    await dialog.get(`[data-type="${type}"]`).trigger('click')
    await dialog.get('[data-testid="rule-pattern"]').setValue(pattern)
    if (type === 'timeout') await dialog.get('[data-testid="rule-timeout"]').setValue('120')
    if (auto) await dialog.get('[data-testid="rule-auto"]').setValue(true)
    const before = fake.calls.length
    await dialog.get('[data-testid="rule-add"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('add_monitor_rule')).toEqual([{ rule }])
    expect(fake.calls.slice(before).map((call) => call.name)).toEqual(['add_monitor_rule', 'get_monitor_rules', 'get_idle_ports'])
    expect((dialog.get('[data-testid="rule-pattern"]').element as HTMLInputElement).value).toBe('')
    expect(dialog.get('[data-type="timeout"]').classes()).toContain('selected')
    expect(wrapper.find('[data-testid="rule-dialog"]').exists()).toBe(true)
  })

  it('whitelists from the form without a timeout or automatic termination', async () => {
    fake.handle('add_monitor_rule', () => null)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    await dialog.get('[data-testid="rule-auto"]').setValue(true)
    await dialog.get('[data-type="whitelist"]').trigger('click')
    expect(dialog.find('[data-testid="rule-auto"]').exists()).toBe(false)
    expect(dialog.find('[data-testid="rule-timeout"]').exists()).toBe(false)
    await dialog.get('[data-testid="rule-pattern"]').setValue('^sshd$')
    await dialog.get('[data-testid="rule-add"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('add_monitor_rule')).toEqual([
      { rule: { pattern: '^sshd$', rule_type: 'whitelist', timeout_secs: null, auto_terminate: false } },
    ])
  })

  it('keeps the add button off for a blank pattern and while adding, and alerts a refusal', async () => {
    const alert = stubAlert()
    const answer = deferred()
    fake.handle('add_monitor_rule', () => answer.promise)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    const add = () => dialog.get('[data-testid="rule-add"]')
    await dialog.get('[data-testid="rule-pattern"]').setValue('   ')
    expect(add().attributes('disabled')).toBeDefined()
    await dialog.get('[data-testid="rule-pattern"]').setValue('node')
    await add().trigger('click')
    expect(add().text()).toBe('添加中...')
    expect(add().attributes('disabled')).toBeDefined()
    answer.reject('超时规则必须指定超时时间')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('添加规则失败: 超时规则必须指定超时时间')
    expect(add().text()).toBe('添加规则')
    expect((dialog.get('[data-testid="rule-pattern"]').element as HTMLInputElement).value).toBe('node')
  })

  it.each([
    ['cleared', ''],
    ['zero', '0'],
  ])('puts 300 back at once when the timeout is %s', async (_what, typed) => {
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    const field = dialog.get('[data-testid="rule-timeout"]')
    await field.setValue('45')
    expect((field.element as HTMLInputElement).value).toBe('45')
    await field.setValue(typed)
    expect((field.element as HTMLInputElement).value).toBe('300')
  })

  it('saves one switch at a time and ignores a second change meanwhile', async () => {
    const saving = deferred()
    fake.handle('set_monitor_rule_auto_terminate', () => saving.promise)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    const box = (id: string) => dialog.get(`[data-id="${id}"] [data-testid="rule-switch"]`)
    await box('blacklist-0').setValue(true)
    expect((box('blacklist-0').element as HTMLInputElement).checked).toBe(true)
    expect(box('blacklist-0').attributes('disabled')).toBeDefined()
    await box('port-timeout-8080').setValue(false)
    expect((box('port-timeout-8080').element as HTMLInputElement).checked).toBe(true)
    expect(fake.invoked('set_monitor_rule_auto_terminate')).toEqual([{ id: 'blacklist-0', enabled: true }])
    saving.resolve(null)
    await flushPromises()
    expect(box('blacklist-0').attributes('disabled')).toBeUndefined()
    await box('port-timeout-8080').setValue(false)
    expect(fake.invoked('set_monitor_rule_auto_terminate')).toHaveLength(2)
  })

  it('shows the old state of a switch again when saving fails', async () => {
    const alert = stubAlert()
    fake.handle('set_monitor_rule_auto_terminate', () => {
      throw '黑名单规则未找到'
    })
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    const box = dialog.get('[data-id="blacklist-0"] [data-testid="rule-switch"]')
    await box.setValue(true)
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('更新规则失败: 黑名单规则未找到')
    expect((box.element as HTMLInputElement).checked).toBe(false)
    expect(box.attributes('disabled')).toBeUndefined()
  })

  it('deletes a rule without asking and reloads; a failure changes nothing', async () => {
    const confirm = vi.fn()
    vi.stubGlobal('confirm', confirm)
    fake.handle('delete_monitor_rule', () => null)
    const wrapper = await mountMonitor()
    const dialog = await openRules(wrapper)
    const before = fake.calls.length
    await dialog.get('[data-id="blacklist-0"] [data-testid="rule-delete"]').trigger('click')
    await flushPromises()
    expect(fake.calls.slice(before).map((call) => call.name)).toEqual(['delete_monitor_rule', 'get_monitor_rules', 'get_idle_ports'])
    expect(fake.invoked('delete_monitor_rule')).toEqual([{ id: 'blacklist-0' }])
    expect(confirm).not.toHaveBeenCalled()

    fake.handle('delete_monitor_rule', () => {
      throw '规则 blacklist-0 未找到'
    })
    await dialog.get('[data-id="blacklist-0"] [data-testid="rule-delete"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('get_monitor_rules')).toHaveLength(2)
    expect(dialog.findAll('[data-testid="rule-row"]')).toHaveLength(4)
    expect(dialog.get('[data-id="blacklist-0"] [data-testid="rule-delete"]').attributes('disabled')).toBeUndefined()
  })
})
