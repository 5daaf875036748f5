import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import DaemonView from '../src/main/views/daemon/DaemonView.vue'
import { fake } from './fakeBridge'
import { advance, deferred, mountMain, useManualTimers } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const running = {
  running: true,
  pid: 4242,
  uptime_secs: 90061,
  memory_bytes: 1048575,
  ipc_connected: true,
  message_count: 0,
  service_installed: false,
  auto_start: false,
  auto_restart: true,
  service_failing: false,
}
const stopped = { ...running, running: false, pid: null, uptime_secs: 0, memory_bytes: 0, ipc_connected: false }

const fileLogs = [
  { timestamp: '2026-12-16T04:00:00Z', level: 'info', message: 'Daemon service initialized' },
  { timestamp: '2026-12-16T04:00:01Z', level: 'warn', message: 'slow scan' },
  { timestamp: '2026-12-16T04:00:02Z', level: 'error', message: 'webhook failed' },
]

let status: Record<string, unknown>
let errors: ReturnType<typeof vi.spyOn>

beforeEach(() => {
  fake.reset()
  vi.stubEnv('TZ', 'UTC')
  status = { ...stopped }
  fake.handle('get_daemon_status', () => ({ ...status }))
  fake.handle('get_daemon_logs', () => ({ logs: structuredClone(fileLogs) }))
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllEnvs()
  vi.restoreAllMocks()
})

async function mountDaemon(locale: 'zh-CN' | 'en-US' = 'zh-CN') {
  const wrapper = mountMain(DaemonView, {}, locale)
  await flushPromises()
  return wrapper
}

const text = (wrapper: Awaited<ReturnType<typeof mountDaemon>>, id: string) => wrapper.get(`[data-testid="${id}"]`).text()
const messages = (wrapper: Awaited<ReturnType<typeof mountDaemon>>) => wrapper.findAll('.log-message').map((m) => m.text())
const disabled = (wrapper: Awaited<ReturnType<typeof mountDaemon>>, id: string) =>
  wrapper.get(`[data-testid="${id}"]`).attributes('disabled') !== undefined

describe('DaemonView', () => {
  it('shows a running service: uptime, PID, memory, the socket and the log in local time', async () => {
    status = { ...running }
    const wrapper = await mountDaemon()
    expect(text(wrapper, 'daemon-uptime').replace(/\s+/g, '')).toBe('1d1h1m')
    expect(text(wrapper, 'daemon-pid')).toBe('PID: 4242')
    expect(text(wrapper, 'daemon-memory')).toBe('Mem: 1024KB')
    expect(text(wrapper, 'daemon-ipc')).toContain('已连接')
    expect(wrapper.get('[data-testid="daemon-power"]').classes()).toContain('running')
    expect(text(wrapper, 'integration-heading')).toBe('系统集成 (SYSTEMD)')
    expect(wrapper.findAll('.log-time').map((t) => t.text())).toEqual(['04:00:00', '04:00:01', '04:00:02'])
    expect(wrapper.findAll('.log-badge').map((t) => t.text())).toEqual(['INFO', 'WARN', 'ERROR'])
    expect(fake.calls.filter((c) => c.kind === 'invoke').map((c) => c.name)).toEqual(['get_daemon_status', 'get_daemon_logs'])
  })

  it('shows a stopped service with the stop and restart buttons disabled; the power button starts it', async () => {
    const wrapper = await mountDaemon('en-US')
    expect(text(wrapper, 'daemon-pid')).toBe('PID: -')
    expect(text(wrapper, 'daemon-memory')).toBe('Mem: -')
    expect(text(wrapper, 'daemon-ipc')).toContain('Disconnected')
    expect(disabled(wrapper, 'daemon-stop')).toBe(true)
    expect(disabled(wrapper, 'daemon-restart')).toBe(true)
    fake.handle('start_daemon', () => {
      status = { ...running }
      return null
    })
    await wrapper.get('[data-testid="daemon-power"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('start_daemon')).toHaveLength(1)
    expect(fake.invoked('stop_daemon')).toHaveLength(0)
    expect(text(wrapper, 'daemon-pid')).toBe('PID: 4242')
    expect(disabled(wrapper, 'daemon-stop')).toBe(false)
    expect(fake.invoked('get_daemon_logs')).toHaveLength(2)
  })

  it('holds every service control while an action runs, and leaves the log tools usable', async () => {
    status = { ...running }
    const stop = deferred()
    fake.handle('stop_daemon', () => stop.promise)
    const wrapper = await mountDaemon()
    await wrapper.get('[data-testid="daemon-stop"]').trigger('click')
    for (const id of ['daemon-power', 'daemon-stop', 'daemon-restart', 'service-switch', 'restart-switch'])
      expect(disabled(wrapper, id)).toBe(true)
    expect(disabled(wrapper, 'log-refresh')).toBe(false)
    status = { ...stopped }
    stop.resolve(null)
    await flushPromises()
    expect(disabled(wrapper, 'daemon-power')).toBe(false)
    expect(disabled(wrapper, 'daemon-stop')).toBe(true)
  })

  it('shows a failed start as an error entry of its own until the next log load', async () => {
    fake.handle('start_daemon', () => {
      throw '等待守护进程状态变化超时'
    })
    const wrapper = await mountDaemon()
    await wrapper.get('[data-testid="daemon-power"]').trigger('click')
    await flushPromises()
    expect(messages(wrapper).at(-1)).toBe('启动失败: 等待守护进程状态变化超时')
    expect(wrapper.findAll('.log-entry').at(-1)!.classes()).toContain('level-error')
    expect(errors).toHaveBeenCalledWith('Failed to start daemon:', '等待守护进程状态变化超时')
    await wrapper.get('[data-testid="log-refresh"]').trigger('click')
    await flushPromises()
    expect(messages(wrapper)).toEqual(fileLogs.map((l) => l.message))
  })

  it('skips the start of a restart whose stop fails', async () => {
    useManualTimers()
    status = { ...running }
    fake.handle('stop_daemon', () => {
      throw 'launchctl stop 失败且 PID 方式停止也失败: launchctl_err=x, pid_err=y'
    })
    fake.handle('start_daemon', () => null)
    const wrapper = await mountDaemon()
    await wrapper.get('[data-testid="daemon-restart"]').trigger('click')
    await advance(2000)
    expect(fake.invoked('start_daemon')).toHaveLength(0)
    expect(messages(wrapper).at(-1)).toBe('重启失败: launchctl stop 失败且 PID 方式停止也失败: launchctl_err=x, pid_err=y')
    expect(errors).toHaveBeenCalledWith('Failed to restart daemon:', expect.any(String))
  })

  it('restarts with a pause between stop and start; a failed start leaves it shown stopped at the next refresh', async () => {
    useManualTimers()
    status = { ...running }
    fake.handle('stop_daemon', () => {
      status = { ...stopped }
      return null
    })
    fake.handle('start_daemon', () => {
      throw '等待守护进程状态变化超时'
    })
    const wrapper = await mountDaemon()
    await wrapper.get('[data-testid="daemon-restart"]').trigger('click')
    await advance(999)
    expect(fake.invoked('start_daemon')).toHaveLength(0)
    await advance(1)
    expect(fake.invoked('start_daemon')).toHaveLength(1)
    expect(messages(wrapper).at(-1)).toBe('重启失败: 等待守护进程状态变化超时')
    // The failed restart loaded nothing; the 5 s refresh shows the service down.
    expect(text(wrapper, 'daemon-pid')).toBe('PID: 4242')
    await advance(5000)
    expect(text(wrapper, 'daemon-pid')).toBe('PID: -')
    expect(messages(wrapper).at(-1)).toBe('重启失败: 等待守护进程状态变化超时')
  })

  it('refreshes the status every 5 s and keeps the last one when a refresh fails', async () => {
    useManualTimers()
    status = { ...running }
    const wrapper = await mountDaemon()
    fake.handle('get_daemon_status', () => {
      throw '读取 PID 文件失败: permission denied'
    })
    await advance(5000)
    expect(fake.invoked('get_daemon_status')).toHaveLength(2)
    expect(text(wrapper, 'daemon-pid')).toBe('PID: 4242')
    expect(errors).toHaveBeenCalledWith('Failed to get daemon status:', '读取 PID 文件失败: permission denied')
    wrapper.unmount()
    await advance(10000)
    expect(fake.invoked('get_daemon_status')).toHaveLength(2)
  })

  it.each([
    ['service-switch', 'service_installed', 'install_service', 'Failed to toggle service:'],
    ['restart-switch', 'auto_restart', 'set_auto_restart', 'Failed to toggle auto restart:'],
  ])('%s shows its new position at once and flips back when the command fails', async (id, member, command, failure) => {
    const pending = deferred()
    fake.handle(command, () => pending.promise)
    const before = (status as Record<string, boolean>)[member]
    const wrapper = await mountDaemon()
    await wrapper.get(`[data-testid="${id}"]`).trigger('click')
    expect(wrapper.get(`[data-testid="${id}"]`).attributes('aria-checked')).toBe(String(!before))
    pending.reject('执行 launchctl 失败: No such file or directory')
    await flushPromises()
    expect(wrapper.get(`[data-testid="${id}"]`).attributes('aria-checked')).toBe(String(before))
    expect(errors).toHaveBeenCalledWith(failure, '执行 launchctl 失败: No such file or directory')
    expect(wrapper.find('.log-entry.level-error .log-message').text()).toBe('webhook failed')
  })

  it.each([
    ['zh-CN', '❌ 失败'],
    ['en-US', '❌ Failed'],
  ] as const)('in %s says so while the installed service keeps failing, though another one runs', async (locale, said) => {
    useManualTimers()
    status = { ...running, service_installed: true, auto_start: true, service_failing: true }
    const wrapper = await mountDaemon(locale)
    expect(wrapper.get('[data-testid="daemon-power"]').classes()).toContain('running')
    expect(text(wrapper, 'service-failing')).toBe(said)
    status = { ...status, service_failing: false }
    await advance(5000)
    expect(wrapper.find('[data-testid="service-failing"]').exists()).toBe(false)
  })

  it('installs and uninstalls the service, and passes the new auto-restart choice', async () => {
    fake.handle('install_service', () => {
      status = { ...status, service_installed: true, auto_start: true }
      return null
    })
    fake.handle('uninstall_service', () => {
      status = { ...status, service_installed: false, auto_start: false }
      return null
    })
    fake.handle('set_auto_restart', ({ enabled }) => {
      status = { ...status, auto_restart: enabled }
      return null
    })
    const wrapper = await mountDaemon()
    const checked = (id: string) => wrapper.get(`[data-testid="${id}"]`).attributes('aria-checked')
    await wrapper.get('[data-testid="service-switch"]').trigger('click')
    await flushPromises()
    expect(checked('service-switch')).toBe('true')
    await wrapper.get('[data-testid="restart-switch"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('set_auto_restart')).toEqual([{ enabled: false }])
    expect(checked('restart-switch')).toBe('false')
    await wrapper.get('[data-testid="service-switch"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('uninstall_service')).toHaveLength(1)
    expect(checked('service-switch')).toBe('false')
  })

  it('filters the log by level, with a view-made failure counted as an error', async () => {
    fake.handle('start_daemon', () => {
      throw 'boom'
    })
    const wrapper = await mountDaemon()
    await wrapper.get('[data-testid="daemon-power"]').trigger('click')
    await flushPromises()
    await wrapper.get('[data-testid="log-level"]').setValue('error')
    expect(messages(wrapper)).toEqual(['webhook failed', '启动失败: boom'])
    await wrapper.get('[data-testid="log-level"]').setValue('warn')
    expect(messages(wrapper)).toEqual(['slow scan'])
    fake.handle('get_daemon_logs', () => ({ logs: [fileLogs[0]] }))
    await wrapper.get('[data-testid="log-refresh"]').trigger('click')
    await flushPromises()
    expect(text(wrapper, 'log-empty')).toBe('暂无日志')
  })

  it('empties the panel when clearing fails, and the next reload shows the lines again', async () => {
    fake.handle('clear_daemon_logs', () => {
      throw '清空守护进程日志失败（"/tmp/x/tarnwickd.log"）: Permission denied'
    })
    const wrapper = await mountDaemon()
    expect(messages(wrapper)).toHaveLength(3)
    await wrapper.get('[data-testid="log-clear"]').trigger('click')
    await flushPromises()
    expect(messages(wrapper)).toEqual([])
    expect(text(wrapper, 'log-empty')).toBe('暂无日志')
    expect(errors).toHaveBeenCalledWith('Failed to clear daemon logs:', expect.stringContaining('Permission denied'))
    await wrapper.get('[data-testid="log-refresh"]').trigger('click')
    await flushPromises()
    expect(messages(wrapper)).toHaveLength(3)
  })

  it('empties the log when it cannot be read', async () => {
    fake.handle('get_daemon_logs', () => {
      throw '读取守护进程日志失败（"/x"）: Is a directory'
    })
    const wrapper = await mountDaemon()
    expect(text(wrapper, 'log-empty')).toBe('暂无日志')
    expect(errors).toHaveBeenCalledWith('Failed to load logs:', expect.any(String))
  })
})
