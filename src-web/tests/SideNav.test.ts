import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getVersion } from '../src/bridge'
import type { NavCounts } from '../src/main/layout/navCounts'
import SideNav from '../src/main/layout/SideNav.vue'
import { fake } from './fakeBridge'
import { advance, mountMain, useManualTimers } from './mountMain'

// The version call can be made to fail for one mount.
vi.mock('../src/bridge', async () => {
  const bridge = await import('./fakeBridge')
  return { ...bridge, getVersion: vi.fn(bridge.getVersion) }
})
enableAutoUnmount(afterEach)

const props: NavCounts = { activeView: 'dashboard', portsCount: 0, favoritesCount: 0, categoryCounts: { b: 4 } }

beforeEach(() => {
  fake.reset()
  useManualTimers()
  fake.handle('list_categories', () => ({ categories: [] }))
  fake.handle('get_system_metrics', () => ({ cpu_percent: 82.6, used_memory_bytes: 3 * 1024 ** 3, total_memory_bytes: 0 }))
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const metricsCalls = () => fake.invoked('get_system_metrics').length

describe('system load card', () => {
  it('samples at once and every 2 s, and shows the level', async () => {
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    expect(metricsCalls()).toBe(1)
    expect(wrapper.get('[data-testid="system-load"]').text()).toContain('高')
    expect(wrapper.get('[data-testid="system-load"]').text()).toContain('CPU 83%')
    expect(wrapper.get('[data-testid="system-load"]').text()).toContain('内存 3.0GB')
    await advance(4000)
    expect(metricsCalls()).toBe(3)
    wrapper.unmount()
    await advance(4000)
    expect(metricsCalls()).toBe(3)
  })

  it('stops asking after the first failure, even when the back end recovers', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    fake.handle('get_system_metrics', () => {
      throw 'metrics unavailable'
    })
    await advance(2000)
    expect(metricsCalls()).toBe(2)
    expect(wrapper.get('[data-testid="system-load"]').text()).toContain('CPU —')
    expect(error).toHaveBeenCalledWith('Failed to load system metrics:', 'metrics unavailable')
    fake.handle('get_system_metrics', () => ({ cpu_percent: 1 }))
    await advance(20000)
    expect(metricsCalls()).toBe(2)
    expect(wrapper.get('[data-testid="system-load"]').text()).toContain('低')
  })
})

describe('categories', () => {
  it('falls back to the settings when listing fails, and reloads on a change', async () => {
    fake.handle('list_categories', () => {
      throw '创建分类管理器失败: bad file'
    })
    fake.handle('get_config', () => ({
      categories: [
        { id: 'a', name: 'Zeta', sort_order: 'first' },
        { id: 'b', name: 'Alpha', color: '#00ff00', sort_order: 0 },
        { id: 'c', name: 'Hidden', hidden: true },
      ],
    }))
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    const entries = () => wrapper.findAll('[data-category]').map((entry) => entry.text())
    expect(entries()).toEqual(['Alpha4', 'Zeta0'])

    fake.handle('list_categories', () => ({ categories: [{ id: 'd', name: 'New', hidden: false, sort_order: 0 }] }))
    window.dispatchEvent(new Event('tarnwick:categories-changed'))
    await flushPromises()
    expect(entries()).toEqual(['New0'])
  })

  it('logs both failures and lists nothing when the fallback fails too', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('list_categories', () => {
      throw 'first'
    })
    fake.handle('get_config', () => {
      throw 'second'
    })
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    expect(wrapper.findAll('[data-category]')).toHaveLength(0)
    expect(error).toHaveBeenCalledWith('Failed to load categories:', 'first')
    expect(error).toHaveBeenCalledWith('Failed to load categories (fallback):', 'second')
  })

  it('selects a category by id and name and marks it only on the category page', async () => {
    fake.handle('list_categories', () => ({ categories: [{ id: 'a', name: '后端', sort_order: 0 }] }))
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    await wrapper.get('[data-category="a"]').trigger('click')
    expect(wrapper.emitted('selectCategory')).toEqual([['a', '后端']])
    expect(wrapper.get('[data-category="a"]').classes()).not.toContain('active')
    await wrapper.setProps({ activeView: 'categoryMgmt' })
    expect(wrapper.get('[data-category="a"]').classes()).toContain('active')
  })
})

describe('badges and version', () => {
  it('hides the dashboard badge at 0 and shows the others', async () => {
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    expect(wrapper.find('[data-view="dashboard"] .nav-badge').exists()).toBe(false)
    expect(wrapper.get('[data-view="favorites"] .nav-badge').text()).toBe('0')
    await wrapper.setProps({ portsCount: 7 })
    expect(wrapper.get('[data-view="dashboard"] .nav-badge').text()).toBe('7')
  })

  it('shows the version, or v— when the shell does not give it', async () => {
    const wrapper = mountMain(SideNav, { props })
    await flushPromises()
    expect(wrapper.get('[data-testid="version"]').text()).toBe('v0.1.0')
    vi.mocked(getVersion).mockRejectedValueOnce('no version')
    const failing = mountMain(SideNav, { props })
    await flushPromises()
    expect(failing.get('[data-testid="version"]').text()).toBe('v—')
  })

  it('names the groups in English too', async () => {
    const wrapper = mountMain(SideNav, { props }, 'en-US')
    await flushPromises()
    expect(wrapper.findAll('.nav-group-title').map((title) => title.text())).toEqual([
      'Monitoring',
      'Quick Filter',
      'Categories',
      'External Integration',
      'System',
    ])
  })
})
