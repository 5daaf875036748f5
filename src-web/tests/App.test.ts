import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import App from '../src/main/App.vue'
import type { PortView } from '../src/shared/portTypes'
import { fake } from './fakeBridge'
import { advance, deferred, mountMain, setVisibility, useManualTimers } from './mountMain'
import { portRow } from './portRows.fixture'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const CAT_A = '11111111-1111-4111-8111-111111111111'
const CAT_B = '22222222-2222-4222-8222-222222222222'

let ports: PortView[]

function serve(): void {
  fake.handle('list_ports', () => ({ ports: structuredClone(ports), count: ports.length }))
  fake.handle('list_categories', () => ({
    categories: [
      { id: CAT_A, name: '开发', color: '#ff0000', icon: null, hidden: false, sort_order: 0, is_preset: false, port_count: 1 },
      { id: CAT_B, name: '数据库', color: null, icon: '🗄', hidden: false, sort_order: 1, is_preset: false, port_count: 0 },
    ],
  }))
  fake.handle('get_system_metrics', () => ({ cpu_percent: 12, used_memory_bytes: 1073741824, total_memory_bytes: 4 }))
}

async function mountApp() {
  const wrapper = mountMain(App)
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  fake.reset()
  ports = [
    portRow(3000, 'node', 4100, { categories: [CAT_A, CAT_B] }),
    portRow(5432, 'postgres', 4200, { is_favorite: true }),
    portRow(53, 'dnsmasq', 4300, { protocol: 'udp' }),
  ]
  serve()
  setVisibility('visible')
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

// The web view's own dialogs, answered as the test says.
function stubDialog(name: 'confirm' | 'alert', answer: boolean | undefined) {
  const dialog = vi.fn(() => answer)
  vi.stubGlobal(name, dialog)
  return dialog
}

const listCalls = () => fake.invoked('list_ports').length

describe('port timer', () => {
  beforeEach(useManualTimers)

  it('reloads 3 s after each load while visible, stops while hidden and runs at once when shown', async () => {
    const wrapper = await mountApp()
    expect(listCalls()).toBe(1)
    await advance(2999)
    expect(listCalls()).toBe(1)
    await advance(1)
    expect(listCalls()).toBe(2)
    await advance(3000)
    expect(listCalls()).toBe(3)

    setVisibility('hidden')
    await advance(30000)
    expect(listCalls()).toBe(3)
    // The back end's event still reloads a hidden page.
    fake.fire('port-update', { ports: [], count: 0 })
    await flushPromises()
    expect(listCalls()).toBe(4)

    setVisibility('visible')
    await flushPromises()
    expect(listCalls()).toBe(5)
    await advance(3000)
    expect(listCalls()).toBe(6)
    wrapper.unmount()
    await advance(30000)
    expect(listCalls()).toBe(6)
    expect(fake.listening('port-update')).toBe(0)
  })

  it('never overlaps its own steps and goes on after a failed load', async () => {
    await mountApp()
    const slow = deferred()
    fake.handle('list_ports', () => slow.promise)
    await advance(3000)
    expect(listCalls()).toBe(2)
    // Shown again while the step still runs: no second step.
    setVisibility('visible')
    await advance(10000)
    expect(listCalls()).toBe(2)
    slow.reject('扫描端口失败: lsof exited')
    await flushPromises()
    serve()
    await advance(3000)
    expect(listCalls()).toBe(3)
  })
})

describe('favourites', () => {
  it('ignores a second click while the first toggle is in flight and takes the answer', async () => {
    const wrapper = await mountApp()
    const answer = deferred()
    fake.handle('toggle_favorite', () => answer.promise)
    const star = () => wrapper.get('tr[data-port="3000"] [data-testid="favorite"]')
    await star().trigger('click')
    expect(star().classes()).toContain('on')
    await star().trigger('click')
    expect(fake.invoked('toggle_favorite')).toEqual([{ port: 3000 }])
    answer.resolve({ port: 3000, is_favorite: true })
    await flushPromises()
    expect(star().classes()).toContain('on')
    expect(wrapper.get('[data-view="favorites"] .nav-badge').text()).toBe('2')
    // Once answered, the port can be toggled again.
    fake.handle('toggle_favorite', () => ({ port: 3000, is_favorite: false }))
    await star().trigger('click')
    await flushPromises()
    expect(star().classes()).not.toContain('on')
    expect(fake.invoked('toggle_favorite')).toHaveLength(2)
  })

  it('puts the star back when the toggle fails', async () => {
    const wrapper = await mountApp()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('toggle_favorite', () => {
      throw '收藏失败: settings file is read-only'
    })
    const star = () => wrapper.get('tr[data-port="5432"] [data-testid="favorite"]')
    await star().trigger('click')
    await flushPromises()
    expect(star().classes()).toContain('on')
    expect(error).toHaveBeenCalledWith('Failed to toggle favorite:', '收藏失败: settings file is read-only')
    expect(listCalls()).toBe(1)
  })
})

describe('category changes', () => {
  async function pick(wrapper: Awaited<ReturnType<typeof mountApp>>, port: number, choice: string) {
    await wrapper.get(`tr[data-port="${port}"] [data-testid="category-tag"]`).trigger('click')
    await flushPromises()
    await wrapper.get(`[data-testid="category-picker"] ${choice}`).trigger('click')
    await flushPromises()
  }

  const categoryCalls = () =>
    fake.calls.filter((c) => c.name.endsWith('_category')).map((c) => [c.name, (c.args as { categoryId: string }).categoryId])

  it('removes the other categories in the row order, then adds the chosen one', async () => {
    const wrapper = await mountApp()
    fake.handle('remove_port_from_category', () => true)
    fake.handle('add_port_to_category', () => false)
    await pick(wrapper, 3000, `[data-category="${CAT_B}"]`)
    expect(categoryCalls()).toEqual([
      ['remove_port_from_category', CAT_A],
      ['add_port_to_category', CAT_B],
    ])
    expect(listCalls()).toBe(2)
  })

  it('clearing removes every category in the row order', async () => {
    const wrapper = await mountApp()
    fake.handle('remove_port_from_category', () => true)
    await pick(wrapper, 3000, '[data-testid="clear-category"]')
    expect(categoryCalls()).toEqual([
      ['remove_port_from_category', CAT_A],
      ['remove_port_from_category', CAT_B],
    ])
  })

  it('puts the row back when a call fails, keeping what was done', async () => {
    const wrapper = await mountApp()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('remove_port_from_category', () => true)
    fake.handle('add_port_to_category', () => {
      throw '添加端口失败: 分类不存在'
    })
    await pick(wrapper, 3000, `[data-category="${CAT_B}"]`)
    expect(error).toHaveBeenCalledWith('Failed to set category:', '添加端口失败: 分类不存在')
    expect(wrapper.get('tr[data-port="3000"] [data-testid="category-tag"]').text()).toBe('开发, 数据库')
    expect(listCalls()).toBe(1)
  })
})

describe('kill from the dashboard', () => {
  it('asks first and does nothing when the user cancels', async () => {
    const wrapper = await mountApp()
    const confirm = stubDialog('confirm', false)
    await wrapper.get('tr[data-port="5432"] [data-testid="kill"]').trigger('click')
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to kill process on port 5432?')
    expect(fake.invoked('kill_port')).toEqual([])
  })

  // What the user is told, and whether the rows are loaded again.
  it.each([
    ['a success', () => ({ success: true, message: '进程 postgres 已终止' }), undefined, 2],
    [
      'an answer that the process outlived the wait',
      () => ({ success: false, message: '进程终止超时' }),
      'Failed to kill port: 进程终止超时',
      2,
    ],
    [
      'a failure',
      () => {
        throw '端口 5432 未找到'
      },
      'Failed to kill port: 端口 5432 未找到',
      1,
    ],
  ])('after confirmation handles %s', async (_what, answer, alertText, loads) => {
    const wrapper = await mountApp()
    stubDialog('confirm', true)
    const alert = stubDialog('alert', undefined)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('kill_port', answer)
    await wrapper.get('tr[data-port="5432"] [data-testid="kill"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_port')).toEqual([{ port: 5432, force: false }])
    if (alertText) expect(alert).toHaveBeenCalledWith(alertText)
    else expect(alert).not.toHaveBeenCalled()
    expect(listCalls()).toBe(loads)
  })
})

describe('detail dialog', () => {
  it('force-kills by process id without asking and closes, also after a failure', async () => {
    const wrapper = await mountApp()
    const confirm = stubDialog('confirm', true)
    const alert = stubDialog('alert', undefined)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('kill_process', () => {
      throw '终止失败: Operation not permitted'
    })
    await wrapper.get('tr[data-port="53"] [data-testid="detail"]').trigger('click')
    expect(wrapper.get('[data-testid="detail-port"]').text()).toContain(':53')
    await wrapper.get('[data-testid="force-kill"]').trigger('click')
    await flushPromises()
    expect(confirm).not.toHaveBeenCalled()
    expect(fake.invoked('kill_process')).toEqual([{ pid: 4300, force: true }])
    expect(alert).toHaveBeenCalledWith('Failed to kill process: 终止失败: Operation not permitted')
    expect(wrapper.find('[data-testid="port-detail"]').exists()).toBe(false)
  })

  describe('across updates of the rows', () => {
    beforeEach(useManualTimers)

    const shown = (wrapper: Awaited<ReturnType<typeof mountApp>>) => {
      const dialog = wrapper.get('[data-testid="port-detail"]')
      return {
        name: dialog.get('[data-testid="detail-name"]').text(),
        pid: dialog.get('.detail-pid').text(),
        path: dialog.get('[data-testid="detail-path"]').text(),
        figures: dialog.findAll('.box-value').map((box) => box.text()),
      }
    }

    it('shows the process that holds the port now and force-kills that one', async () => {
      const wrapper = await mountApp()
      stubDialog('alert', undefined)
      fake.handle('kill_process', () => ({ success: true, message: '进程 python3 已终止' }))
      await wrapper.get('tr[data-port="3000"] [data-testid="detail"]').trigger('click')
      expect(shown(wrapper).pid).toBe('PID: 4100')

      // The port passed to another process; a UDP row of the same number stays apart.
      ports = [
        portRow(3000, 'stranger', 6100, { protocol: 'udp' }),
        portRow(3000, 'python3', 5100, { memory_bytes: 3 * 1048576, cpu_usage: 12.5 }),
        ...ports.slice(1),
      ]
      await advance(3000)
      expect(shown(wrapper)).toEqual({
        name: 'python3',
        pid: 'PID: 5100',
        path: '/usr/bin/python3',
        figures: [':3000 TCP', '3MB', '12.5%'],
      })
      await wrapper.get('[data-testid="force-kill"]').trigger('click')
      await flushPromises()
      expect(fake.invoked('kill_process')).toEqual([{ pid: 5100, force: true }])
    })

    it.each([
      ['zh-CN', '已没有进程监听此端口'],
      ['en-US', 'No process listens on this port any more'],
    ] as const)('says in %s when the port is gone and offers no kill', async (locale, text) => {
      const wrapper = mountMain(App, {}, locale)
      await flushPromises()
      await wrapper.get('tr[data-port="5432"] [data-testid="detail"]').trigger('click')
      expect(wrapper.find('[data-testid="detail-gone"]').exists()).toBe(false)
      ports = ports.filter((row) => row.port !== 5432)
      await advance(3000)
      expect(wrapper.get('[data-testid="detail-gone"]').text()).toBe(text)
      // What it showed last stays.
      expect(shown(wrapper).name).toBe('postgres')
      const kill = wrapper.get('[data-testid="force-kill"]')
      expect((kill.element as HTMLButtonElement).disabled).toBe(true)
      await kill.trigger('click')
      await flushPromises()
      expect(fake.invoked('kill_process')).toEqual([])
      expect(wrapper.find('[data-testid="port-detail"]').exists()).toBe(true)
    })
  })

  it('stays open and sends nothing for a port without a process id', async () => {
    const wrapper = await mountApp()
    fake.fire('tarnwick:show-port-detail', { port: { port: 9, process: { name: 'ghost', pid: 0 } } })
    await flushPromises()
    await wrapper.get('[data-testid="force-kill"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_process')).toEqual([])
    expect(wrapper.find('[data-testid="port-detail"]').exists()).toBe(true)
  })

  it('shows a failed opening of the file location in the dialog until the next attempt', async () => {
    const wrapper = await mountApp()
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    const alert = stubDialog('alert', undefined)
    await wrapper.get('tr[data-port="5432"] [data-testid="detail"]').trigger('click')
    const answers: Array<() => unknown> = [
      () => {
        throw '打开失败: 没有可打开文件夹的文件管理器'
      },
      () => null,
    ]
    fake.handle('open_file_location', () => answers.shift()!())
    const open = wrapper.get('[data-testid="open-location"]')
    await open.trigger('click')
    await flushPromises()
    const shown = wrapper.get('[data-testid="open-location-error"]')
    expect(shown.text()).toBe('打开失败: 没有可打开文件夹的文件管理器')
    expect(shown.attributes('role')).toBe('alert')
    expect(errors).toHaveBeenCalledWith('Failed to open file location:', '打开失败: 没有可打开文件夹的文件管理器')
    expect(alert).not.toHaveBeenCalled()

    await open.trigger('click')
    await flushPromises()
    expect(fake.invoked('open_file_location')).toEqual([{ path: '/usr/bin/postgres' }, { path: '/usr/bin/postgres' }])
    expect(wrapper.find('[data-testid="open-location-error"]').exists()).toBe(false)
    expect(wrapper.find('[data-testid="port-detail"]').exists()).toBe(true)
  })

  it('opens from the popover on any view and switches to the dashboard', async () => {
    const wrapper = await mountApp()
    await wrapper.get('[data-view="history"]').trigger('click')
    fake.handle('get_history', () => ({ records: [] }))
    await flushPromises()
    fake.fire('tarnwick:show-port-detail', { port: structuredClone(ports[1]) })
    await flushPromises()
    expect(wrapper.get('[data-testid="detail-name"]').text()).toBe('postgres')
    expect(wrapper.findAll('.nav-item.active').map((item) => item.attributes('data-view'))).toEqual(['dashboard'])
  })
})

describe('a failing list of ports', () => {
  const SCAN_FAILED = '扫描端口失败: scan failed: lsof TCP was ended by signal 9'
  const failing = () =>
    fake.handle('list_ports', () => {
      throw SCAN_FAILED
    })
  const notice = (wrapper: Awaited<ReturnType<typeof mountApp>>) => wrapper.find('[data-testid="ports-failure"]')
  const shownPorts = (wrapper: Awaited<ReturnType<typeof mountApp>>) =>
    wrapper.findAll('tbody tr').map((row) => row.attributes('data-port'))

  beforeEach(() => {
    useManualTimers()
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  it.each([
    ['zh-CN', '无法读取端口: '],
    ['en-US', 'Could not read the ports: '],
  ] as const)('keeps the rows under the failure in %s until a load succeeds', async (locale, prefix) => {
    const wrapper = mountMain(App, {}, locale)
    await flushPromises()
    failing()
    await advance(3000)
    expect(notice(wrapper).text()).toBe(prefix + SCAN_FAILED)
    expect(shownPorts(wrapper)).toEqual(['3000', '5432', '53'])
    expect(wrapper.get('[data-testid="dashboard-count"]').text()).toBe('3')
    // The other port views show the same rows under the same notice.
    await wrapper.get('[data-view="favorites"]').trigger('click')
    expect(notice(wrapper).text()).toBe(prefix + SCAN_FAILED)
    expect(shownPorts(wrapper)).toEqual(['5432'])

    ports = [portRow(8080, 'nginx', 4400)]
    serve()
    fake.fire('port-update', { ports, count: 1 })
    await flushPromises()
    expect(notice(wrapper).exists()).toBe(false)
    await wrapper.get('[data-view="dashboard"]').trigger('click')
    expect(shownPorts(wrapper)).toEqual(['8080'])
  })

  it('claims no empty machine for a first load that fails, only for an empty answer', async () => {
    failing()
    const wrapper = await mountApp()
    expect(notice(wrapper).exists()).toBe(true)
    expect(wrapper.find('[data-testid="empty-ports"]').exists()).toBe(false)
    ports = []
    serve()
    await advance(3000)
    expect(notice(wrapper).exists()).toBe(false)
    expect(wrapper.get('[data-testid="empty-ports"]').text()).toContain('没有发现监听端口')
  })
})

describe('navigation and shared state', () => {
  it('keeps the search text across the dashboard views and counts badges after it', async () => {
    const wrapper = await mountApp()
    await wrapper.get('[data-testid="search"]').setValue('post')
    expect(wrapper.findAll('tbody tr').map((row) => row.attributes('data-port'))).toEqual(['5432'])
    expect(wrapper.get('[data-view="dashboard"] .nav-badge').text()).toBe('1')
    expect(wrapper.get('[data-view="favorites"] .nav-badge').text()).toBe('1')
    await wrapper.get('[data-view="favorites"]').trigger('click')
    expect((wrapper.get('[data-testid="search"]').element as HTMLInputElement).value).toBe('post')
    expect(wrapper.get('[data-testid="dashboard-title"]').text()).toBe('我的收藏')
  })

  it('shows a category page under its name and renames it when the categories change', async () => {
    const wrapper = await mountApp()
    await wrapper.get(`[data-category="${CAT_A}"]`).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="header-title"]').text()).toBe('开发')
    expect(wrapper.findAll('tbody tr').map((row) => row.attributes('data-port'))).toEqual(['3000'])
    expect(wrapper.get(`[data-category="${CAT_A}"] .nav-badge`).text()).toBe('1')
    fake.handle('list_categories', () => ({ categories: [{ id: CAT_A, name: 'Frontend', sort_order: 0 }] }))
    window.dispatchEvent(new Event('tarnwick:categories-changed'))
    await flushPromises()
    expect(wrapper.get('[data-testid="header-title"]').text()).toBe('Frontend')
  })

  it.each([
    ['   ', '仪表盘'],
    ['history', '历史记录'],
    ['nowhere', 'nowhere'],
  ])('tarnwick:navigate to %j shows %j', async (view, title) => {
    const wrapper = await mountApp()
    fake.handle('get_history', () => ({ records: [] }))
    fake.fire('tarnwick:navigate', { view })
    await flushPromises()
    expect(wrapper.get('[data-testid="header-title"]').text()).toBe(title)
  })

  it.each([
    ['daemon', 'daemon-view'],
    ['settings', 'settings-view'],
    ['monitor', 'monitor-view'],
    ['webhook', 'webhook-view'],
  ])('mounts the %s view in its place', async (view, testid) => {
    fake.handle('get_config', () => ({ idle: { global_timeout_secs: 300 } }))
    fake.handle('get_idle_ports', () => ({ ports: [] }))
    fake.handle('get_daemon_status', () => ({ running: false, pid: null }))
    fake.handle('get_daemon_logs', () => ({ logs: [] }))
    fake.handle('get_webhooks', () => ({ webhooks: [] }))
    const wrapper = await mountApp()
    await wrapper.get(`[data-view="${view}"]`).trigger('click')
    await flushPromises()
    expect(wrapper.find(`[data-testid="${testid}"]`).exists()).toBe(true)
    expect(wrapper.findAll('[data-testid$="-view"]')).toHaveLength(1)
  })

  it('"k" moves the focus to the search field without typing, but types in an input', async () => {
    const wrapper = await mountApp()
    const search = wrapper.get('[data-testid="search"]').element as HTMLInputElement
    const button = wrapper.get('[data-testid="open-filter"]').element as HTMLButtonElement
    button.focus()
    const press = new KeyboardEvent('keydown', { key: 'k', cancelable: true })
    window.dispatchEvent(press)
    expect(document.activeElement).toBe(search)
    expect(press.defaultPrevented).toBe(true)
    const typed = new KeyboardEvent('keydown', { key: 'k', cancelable: true })
    window.dispatchEvent(typed)
    expect(typed.defaultPrevented).toBe(false)
  })
})

describe('the monitor and webhook views', () => {
  it('mount in their places and the monitor lets go of its event when left', async () => {
    fake.handle('get_config', () => ({ idle: { global_timeout_secs: 300 } }))
    fake.handle('get_idle_ports', () => ({ ports: [] }))
    const wrapper = await mountApp()
    fake.fire('tarnwick:navigate', { view: 'monitor' })
    await flushPromises()
    expect(wrapper.find('[data-testid="monitor-empty"]').exists()).toBe(true)
    expect(fake.listening('idle-warning')).toBe(1)
    fake.fire('tarnwick:navigate', { view: 'webhook' })
    await flushPromises()
    expect(wrapper.find('[data-testid="request-panel"]').exists()).toBe(true)
    expect(fake.listening('idle-warning')).toBe(0)
  })
})
