import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createTextTables } from '../src/i18n'
import TrayPopover from '../src/popover/TrayPopover.vue'
import { searchPorts } from '../src/popover/searchPorts'
import type { PortView } from '../src/shared/portTypes'
import { fake } from './fakeBridge'
import { deferred } from './mountMain'
import { portRow } from './portRows.fixture'

vi.mock('../src/bridge', () => import('./fakeBridge'))

describe('searchPorts', () => {
  const ports = [portRow(8080, 'Nginx', 4242), portRow(3000, 'node', 1805), portRow(5432, 'post gres', 77), portRow(22, 'sshd', 0)]
  const ids = (text: string) => searchPorts(ports, text).map((p) => p.port)

  it.each([
    ['', [8080, 3000, 5432, 22]],
    ['   ', [8080, 3000, 5432, 22]],
    ['80', [8080, 3000]], // the port 8080 and the pid 1805
    ['NGINX', [8080]],
    [' gres', [5432]], // a leading blank only matches inside a name
    [' 80', []],
    ['0', [8080, 3000]], // the pid 0 of sshd offers no text
    ['zzz', []],
  ])('%j shows %j', (text, expected) => {
    expect(ids(text)).toEqual(expected)
  })

  it('keeps rows whose process lacks a name or id', () => {
    const odd = { ...portRow(9000, '', 0), process: undefined } as unknown as PortView
    expect(searchPorts([odd], '900')).toEqual([odd])
    expect(searchPorts([odd], 'x')).toEqual([])
  })
})

describe('TrayPopover', () => {
  let wrapper: VueWrapper | undefined
  let listed: PortView[]
  let errors: ReturnType<typeof vi.spyOn>

  beforeEach(() => {
    fake.reset()
    fake.label = 'popover'
    listed = [portRow(3000, 'node', 101, { is_favorite: true }), portRow(8080, 'nginx', 202), portRow(53, '', 0, { protocol: 'udp' })]
    fake.handle('list_ports', () => ({ ports: listed, count: listed.length }))
    fake.handle('show_main_window', () => null)
    fake.handle('kill_port', () => ({ success: true, message: '进程 node 已终止' }))
    fake.handle('toggle_favorite', ({ port }) => ({ port, is_favorite: false }))
    fake.handle('quit_app', () => null)
    errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  afterEach(() => {
    wrapper?.unmount()
    wrapper = undefined
    vi.restoreAllMocks()
  })

  async function mountPopover(locale: 'zh-CN' | 'en-US' = 'zh-CN') {
    wrapper = mount(TrayPopover, { global: { plugins: [createTextTables(locale)] }, attachTo: document.body })
    await flushPromises()
    return wrapper
  }

  const rows = (w: VueWrapper) => w.findAll('.port-row')

  it('lists the ports with name, port, pid and the star of favourites only', async () => {
    const w = await mountPopover()
    expect(rows(w).map((r) => [r.find('.process-name').text(), r.find('.port-badge').text(), r.find('.pid').text()])).toEqual([
      ['node', ':3000', 'PID 101'],
      ['nginx', ':8080', 'PID 202'],
      ['Unknown', ':53', 'PID ?'],
    ])
    expect(rows(w).map((r) => r.find('.star').exists())).toEqual([true, false, false])
    expect(w.find('.kill').attributes('title')).toBe('终止进程')
    expect(w.find('input').attributes('placeholder')).toBe('快速查找端口、PID...')
    expect(w.find('.footer').text()).toContain('偏好设置')
    expect(document.activeElement).toBe(w.find('input').element)
  })

  it('shows the empty state for an empty list and for a search without match', async () => {
    listed = []
    const w = await mountPopover('en-US')
    expect(w.find('.empty').text()).toContain('No listening ports found')
    listed = [portRow(3000, 'node', 101)]
    fake.fire('port-update', { ports: [], count: 0 })
    await flushPromises()
    expect(rows(w)).toHaveLength(1)
    await w.find('input').setValue('nothing here')
    expect(rows(w)).toHaveLength(0)
    expect(w.find('.empty').exists()).toBe(true)
  })

  it('reloads with list_ports on every port-update and ignores the payload', async () => {
    const w = await mountPopover()
    listed = [portRow(4000, 'later', 7)]
    fake.fire('port-update', { ports: [portRow(1, 'from the payload', 1)], count: 1 })
    await flushPromises()
    expect(rows(w).map((r) => r.find('.process-name').text())).toEqual(['later'])
    expect(fake.invoked('list_ports')).toHaveLength(2)
  })

  it('kills without confirmation and reloads, logging a failure only', async () => {
    const w = await mountPopover()
    await rows(w)[1].find('.kill').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_port')).toEqual([{ port: 8080, force: false }])
    expect(fake.invoked('list_ports')).toHaveLength(2)
    expect(fake.invoked('show_main_window')).toHaveLength(0) // not a click on the row

    fake.handle('kill_port', () => {
      throw '终止失败: permission denied'
    })
    await rows(w)[1].find('.kill').trigger('click')
    await flushPromises()
    expect(errors).toHaveBeenCalledWith('Failed to kill port:', '终止失败: permission denied')
    expect(fake.invoked('list_ports')).toHaveLength(2)
    expect(rows(w)).toHaveLength(3)
  })

  it('shows the message of a kill the process outlived until the next kill', async () => {
    const w = await mountPopover()
    fake.handle('kill_port', () => ({ success: false, message: '进程终止超时' }))
    await rows(w)[1].find('.kill').trigger('click')
    await flushPromises()
    expect(w.get('[data-testid="kill-notice"]').text()).toBe(':8080 进程终止超时')
    expect(fake.invoked('list_ports')).toHaveLength(2)

    fake.handle('kill_port', () => ({ success: true, message: '进程 node 已终止' }))
    await rows(w)[0].find('.kill').trigger('click')
    await flushPromises()
    expect(w.find('[data-testid="kill-notice"]').exists()).toBe(false)
  })

  it('removes a favourite through its star and reloads', async () => {
    const w = await mountPopover()
    listed = [portRow(3000, 'node', 101), portRow(8080, 'nginx', 202)]
    await rows(w)[0].find('.star').trigger('click')
    await flushPromises()
    expect(fake.invoked('toggle_favorite')).toEqual([{ port: 3000 }])
    expect(rows(w).map((r) => r.find('.star').exists())).toEqual([false, false])
    expect(fake.invoked('show_main_window')).toHaveLength(0)
  })

  it('opens a clicked row in the main window, then hides', async () => {
    const w = await mountPopover()
    await rows(w)[1].trigger('click')
    await flushPromises()
    expect(fake.calls.filter((c) => c.kind !== 'invoke' || c.name !== 'list_ports').map((c) => [c.kind, c.name])).toEqual([
      ['invoke', 'show_main_window'],
      ['emit', 'tarnwick:show-port-detail'],
      ['window', 'hide'],
    ])
    expect(fake.calls.find((c) => c.kind === 'emit')!.args).toEqual({ port: listed[1] })
  })

  it('stops an action at its failing step', async () => {
    const w = await mountPopover()
    fake.handle('show_main_window', () => {
      throw '创建主窗口失败: no display'
    })
    await rows(w)[0].trigger('click')
    await w.find('.footer-button').trigger('click')
    await flushPromises()
    expect(fake.calls.some((c) => c.kind === 'emit' || c.kind === 'window')).toBe(false)
    expect(errors).toHaveBeenCalledWith('Failed to show detail:', '创建主窗口失败: no display')
    expect(errors).toHaveBeenCalledWith('Failed to open settings:', '创建主窗口失败: no display')
  })

  it('hides on Esc keeping the search, on losing focus, and after Preferences', async () => {
    const w = await mountPopover()
    const input = w.find('input')
    await input.setValue('node')
    await input.trigger('keydown', { key: 'Escape' })
    await flushPromises()
    expect(fake.windowOps()).toEqual(['hide'])
    expect((input.element as HTMLInputElement).value).toBe('node')
    expect(rows(w)).toHaveLength(1)

    fake.setFocus(true)
    fake.setFocus(false)
    await flushPromises()
    expect(fake.windowOps()).toEqual(['hide', 'hide'])

    await w.findAll('.footer-button')[0].trigger('click')
    await flushPromises()
    expect(fake.invoked('show_main_window')).toHaveLength(1)
    expect(fake.windowOps()).toEqual(['hide', 'hide', 'hide'])
  })

  it('gives the search field the keyboard each time the window takes focus', async () => {
    const w = await mountPopover()
    const input = w.find('input').element as HTMLInputElement
    expect(document.activeElement).toBe(input)
    // A click on the footer moved the focus to its button before the window was hidden.
    const preferences = w.findAll('.footer-button')[0].element as HTMLButtonElement
    preferences.focus()
    fake.setFocus(false)
    fake.setFocus(true)
    await flushPromises()
    expect(document.activeElement).toBe(input)
  })

  it('reloads on "port-update" only while shown, and afresh when it shows again', async () => {
    let visibility: DocumentVisibilityState = 'visible'
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility)
    const w = await mountPopover()
    const loads = () => fake.invoked('list_ports').length
    expect(loads()).toBe(1)
    fake.fire('port-update')
    await flushPromises()
    expect(loads()).toBe(2)
    visibility = 'hidden'
    document.dispatchEvent(new Event('visibilitychange'))
    listed = [portRow(9000, 'redis', 303)]
    fake.fire('port-update')
    await flushPromises()
    expect(loads()).toBe(2)
    visibility = 'visible'
    document.dispatchEvent(new Event('visibilitychange'))
    await flushPromises()
    expect(loads()).toBe(3)
    expect(rows(w).map((r) => r.find('.port-badge').text())).toEqual([':9000'])
  })

  it('logs a refused hide and a failed quit', async () => {
    const w = await mountPopover()
    fake.refuseWindow.add('hide')
    fake.handle('quit_app', () => {
      throw 'the application is ending'
    })
    await w.find('input').trigger('keydown', { key: 'Escape' })
    await w.findAll('.footer-button')[1].trigger('click')
    await flushPromises()
    expect(errors).toHaveBeenCalledWith('Failed to hide popover:', 'operation hide is not permitted on window popover')
    expect(errors).toHaveBeenCalledWith('Failed to quit:', 'the application is ending')
  })

  describe('when the list cannot be loaded', () => {
    const SCAN_FAILED = '扫描端口失败: scan failed: lsof TCP was ended by signal 9'
    const failing = () =>
      fake.handle('list_ports', () => {
        throw SCAN_FAILED
      })
    const notice = (w: VueWrapper) => w.find('[data-testid="ports-failure"]')
    const shownAgain = async () => {
      document.dispatchEvent(new Event('visibilitychange'))
      await flushPromises()
    }

    it.each([
      ['zh-CN', '无法读取端口: '],
      ['en-US', 'Could not read the ports: '],
    ] as const)('keeps its rows under the failure in %s until a load succeeds', async (locale, prefix) => {
      const w = await mountPopover(locale)
      failing()
      await shownAgain()
      expect(notice(w).text()).toBe(prefix + SCAN_FAILED)
      expect(rows(w).map((r) => r.find('.port-badge').text())).toEqual([':3000', ':8080', ':53'])
      expect(errors).toHaveBeenCalledWith('Failed to load ports:', SCAN_FAILED)

      // Only a scan that succeeded sends "port-update"; the reload it brings clears the notice.
      listed = [portRow(4000, 'later', 7)]
      fake.handle('list_ports', () => ({ ports: listed, count: listed.length }))
      fake.fire('port-update', { ports: listed, count: listed.length })
      await flushPromises()
      expect(notice(w).exists()).toBe(false)
      expect(rows(w).map((r) => r.find('.port-badge').text())).toEqual([':4000'])
    })

    it('claims no empty machine for a first load that fails, only for an answer without ports', async () => {
      failing()
      const w = await mountPopover()
      expect(notice(w).exists()).toBe(true)
      expect(w.find('.empty-text').exists()).toBe(false)
      fake.handle('list_ports', () => ({ count: 0 }))
      await shownAgain()
      expect(notice(w).exists()).toBe(false)
      expect(w.find('.empty-text').text()).toBe('没有发现监听端口')
    })
  })

  it('loads the list and takes the focus before it subscribes', async () => {
    const answer = deferred()
    fake.handle('list_ports', () => answer.promise)
    const w = await mountPopover()
    expect(fake.listening('port-update')).toBe(0)
    answer.resolve({ ports: listed, count: listed.length })
    await flushPromises()
    expect(document.activeElement).toBe(w.find('input').element)
    expect(fake.listening('port-update')).toBe(1)
  })

  it('works without its subscriptions when they fail, and ends them on unmount', async () => {
    fake.refuseListen.add('port-update')
    await mountPopover()
    expect(errors).toHaveBeenCalledWith('Failed to setup port update listener:', 'cannot listen for port-update')
    wrapper!.unmount()
    wrapper = undefined

    fake.refuseListen.clear()
    fake.refuseListen.add('focus')
    const w = await mountPopover()
    expect(errors).toHaveBeenCalledWith('Failed to setup blur listener:', 'cannot follow the focus')
    expect(fake.listening('port-update')).toBe(1)
    w.unmount()
    wrapper = undefined
    expect(fake.listening('port-update')).toBe(0)
  })

  it('renders a process name as text, never as markup', async () => {
    listed = [portRow(3000, '<img src=x onerror=alert(1)>', 1)]
    const w = await mountPopover()
    expect(w.find('.process-name').text()).toBe('<img src=x onerror=alert(1)>')
    expect(w.find('.process-name img').exists()).toBe(false)
  })

  it('keeps two rows with one port number apart', async () => {
    listed = [portRow(5353, 'avahi', 9, { protocol: 'tcp' }), portRow(5353, 'avahi', 9, { protocol: 'udp' })]
    const w = await mountPopover()
    expect(rows(w)).toHaveLength(2)
  })

  describe('from the keyboard', () => {
    const names = (w: VueWrapper) => rows(w).map((r) => r.find('.process-name').element as HTMLButtonElement)
    const tabStops = (w: VueWrapper) => names(w).map((b) => b.tabIndex)

    it('makes the rows one Tab stop that follows the row last focused and survives a reload', async () => {
      const w = await mountPopover()
      expect(tabStops(w)).toEqual([0, -1, -1])
      expect(w.findAll('.star, .kill').map((b) => (b.element as HTMLButtonElement).tabIndex)).toEqual([-1, -1, -1, -1])
      names(w)[2].focus()
      await flushPromises()
      expect(tabStops(w)).toEqual([-1, -1, 0])
      // A reload that drops a row above keeps the stop on the same row.
      listed = [listed[1], listed[2]]
      fake.fire('port-update', null)
      await flushPromises()
      expect(tabStops(w)).toEqual([-1, 0])
      expect(document.activeElement).toBe(names(w)[1])
    })

    it('gives the focus to the next row when the focused row goes with its kill', async () => {
      const w = await mountPopover()
      ;(rows(w)[1].find('.kill').element as HTMLButtonElement).focus()
      listed = [listed[0], listed[2]]
      await rows(w)[1].find('.kill').trigger('click')
      await flushPromises()
      expect(rows(w)).toHaveLength(2)
      expect(document.activeElement).toBe(names(w)[1])
    })

    it("gives the focus to the row's name when its star goes", async () => {
      const w = await mountPopover()
      const star = rows(w)[0].find('.star')
      ;(star.element as HTMLButtonElement).focus()
      listed = [{ ...listed[0], is_favorite: false }, listed[1], listed[2]]
      await star.trigger('click')
      await flushPromises()
      expect(rows(w)[0].find('.star').exists()).toBe(false)
      expect(document.activeElement).toBe(names(w)[0])
    })

    it.each([
      ['Escape from a row', '.kill', 'Escape', false, ['hide']],
      ['Escape from the footer', '.footer-button', 'Escape', false, ['hide']],
      ['Escape that ends a composition', 'input', 'Escape', true, []],
    ])('%s', async (_what, from, key, isComposing, ops) => {
      const w = await mountPopover()
      const target = w.find(from)
      ;(target.element as HTMLElement).focus()
      await target.trigger('keydown', { key, isComposing })
      await flushPromises()
      expect(fake.windowOps()).toEqual(ops)
    })

    it('takes Enter in the search field to the first row shown, unless it ends a composition', async () => {
      const w = await mountPopover()
      const input = w.find('input')
      await input.setValue('nginx')
      await input.trigger('keydown', { key: 'Enter', isComposing: true })
      expect(document.activeElement).toBe(input.element)
      await input.trigger('keydown', { key: 'Enter' })
      expect(document.activeElement).toBe(names(w)[0])
      expect(names(w)[0].textContent?.trim()).toBe('nginx')
      expect(fake.invoked('show_main_window')).toHaveLength(0)
    })
  })
})
