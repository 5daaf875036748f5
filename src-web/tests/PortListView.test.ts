import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import DashboardView from '../src/main/views/dashboard/DashboardView.vue'
import PortListView from '../src/main/views/dashboard/PortListView.vue'
import type { DisplayRow } from '../src/shared/portTypes'
import { fake } from './fakeBridge'
import { mountMain } from './mountMain'
import { portRow } from './portRows.fixture'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const MIB = 1048576

beforeEach(() => {
  fake.reset()
  fake.handle('list_categories', () => ({ categories: [] }))
})

afterEach(() => vi.restoreAllMocks())

const rows: DisplayRow[] = [
  portRow(3000, 'node10', 30, { cpu_usage: 5 }),
  portRow(3001, 'node2', 0, { cpu_usage: null }),
  portRow(53, '', 7, { cpu_usage: 9, protocol: 'udp' }),
]

const order = (wrapper: ReturnType<typeof mountMain>) => wrapper.findAll('tbody tr').map((row) => Number(row.attributes('data-port')))

describe('PortListView', () => {
  it('sorts by a header through ascending, descending and off', async () => {
    const wrapper = mountMain(PortListView, { props: { ports: rows, selectedPort: null } })
    const cpu = () => wrapper.get('th[data-sort="cpu"]')
    await cpu().trigger('click')
    expect(order(wrapper)).toEqual([3000, 53, 3001])
    expect(cpu().attributes('aria-sort')).toBe('ascending')
    expect(cpu().text()).toContain('▲')
    await cpu().trigger('click')
    expect(order(wrapper)).toEqual([53, 3000, 3001])
    expect(cpu().text()).toContain('▼')
    await cpu().trigger('click')
    expect(order(wrapper)).toEqual([3000, 3001, 53])
    expect(cpu().attributes('aria-sort')).toBe('none')
    await wrapper.get('th[data-sort="processName"]').trigger('click')
    expect(order(wrapper)).toEqual([3001, 3000, 53])
  })

  it('shows a process name that holds markup as text', () => {
    const hostile = [portRow(4444, '<img src=x onerror=alert(1)>', 9)]
    const wrapper = mountMain(PortListView, { props: { ports: hostile, selectedPort: null } })
    expect(wrapper.get('[data-testid="process-name"]').text()).toBe('<img src=x onerror=alert(1)>')
    expect(wrapper.find('img').exists()).toBe(false)
  })

  it('shows the stand-ins for missing names and ids', () => {
    const wrapper = mountMain(PortListView, { props: { ports: rows, selectedPort: 53 } })
    const udp = wrapper.get('tr[data-port="53"]')
    expect(udp.get('[data-testid="process-name"]').text()).toBe('Unknown')
    expect(udp.text()).toContain('UDP')
    expect(udp.classes()).toContain('selected')
    expect(wrapper.get('tr[data-port="3001"] [data-testid="pid"]').text()).toBe('-')
  })

  it('adds a sparkline value only when a reload brings other memory values', async () => {
    const at = (mib: number[]) => [
      portRow(3000, 'node', 1, { memory_bytes: mib[0] * MIB }),
      portRow(4000, 'db', 2, { memory_bytes: mib[1] * MIB }),
    ]
    const wrapper = mountMain(PortListView, { props: { ports: at([10, 5]), selectedPort: null } })
    const line = (port: number) => wrapper.get(`tr[data-port="${port}"] polyline`)
    expect(line(3000).attributes('points')).toBe('0,10 60,10')
    await wrapper.setProps({ ports: at([10, 5]) })
    expect(line(3000).attributes('points')).toBe('0,10 60,10')
    // Another port's change is a change of the sequence: every port takes a value.
    for (const [mine, other] of [
      [10, 6],
      [10, 7],
      [50, 8],
    ])
      await wrapper.setProps({ ports: at([mine, other]) })
    expect(line(3000).attributes('stroke')).toBe('#ef4444')
    expect(line(4000).attributes('points')?.split(' ')).toHaveLength(4)
  })

  it('offers the categories in the picker and reports the choice', async () => {
    fake.handle('list_categories', () => ({
      categories: [
        { id: 'a', name: 'Web', color: '#123456', icon: '🌐', port_count: 2, hidden: true },
        { id: 'b', name: 'DB', color: null, icon: null },
      ],
    }))
    const tagged = [{ ...portRow(3000, 'node', 1, { categories: ['a'] }), category: 'Web' }]
    const wrapper = mountMain(PortListView, { props: { ports: tagged, selectedPort: null } })
    await flushPromises()
    await wrapper.get('[data-testid="category-tag"]').trigger('click')
    const picker = wrapper.get('[data-testid="category-picker"]')
    expect(picker.get('[data-category="a"]').text()).toBe('🌐Web2 个端口✓')
    expect(picker.get('[data-category="b"]').text()).toBe('DB0 个端口')
    await picker.get('[data-category="b"]').trigger('click')
    expect(wrapper.emitted('setCategory')).toEqual([[3000, 'b']])
    expect(wrapper.find('[data-testid="category-picker"]').exists()).toBe(false)
    expect(wrapper.emitted('select')).toBeUndefined()
  })

  it('says there are no categories when they cannot be loaded', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('list_categories', () => {
      throw '创建分类管理器失败: unreadable'
    })
    const wrapper = mountMain(PortListView, { props: { ports: rows, selectedPort: null } })
    await flushPromises()
    await wrapper.get('tr[data-port="3000"] [data-testid="category-tag"]').trigger('click')
    expect(wrapper.get('[data-testid="category-picker"]').text()).toContain('暂无分类，请先在设置中添加')
  })
})

describe('DashboardView', () => {
  const mountDashboard = () =>
    mountMain(DashboardView, {
      props: {
        ports: [portRow(1, 'big', 1, { memory_bytes: 1610612736, cpu_usage: 60 }), portRow(2, 'idle', 2, { cpu_usage: 0.1 })],
        searchQuery: '',
        viewMode: 'list' as const,
      },
    })

  it('sums the rows in its cards', () => {
    const values = mountDashboard()
      .findAll('[data-testid="summary-value"]')
      .map((value) => value.text())
    expect(values).toEqual(['2', '1.5 GB', '0', '1'])
  })

  it('opens the filter from its defaults every time and applies a copy', async () => {
    const wrapper = mountDashboard()
    await wrapper.get('[data-testid="open-filter"]').trigger('click')
    await wrapper.get('[data-choice="protocol-UDP"]').trigger('click')
    await wrapper.get('[data-testid="min-port"]').setValue('10')
    await wrapper.get('[data-testid="filter-apply"]').trigger('click')
    expect(wrapper.emitted('filter')).toEqual([[{ minPort: 10, maxPort: '', protocol: 'UDP', status: 'All', processName: '' }]])
    expect(wrapper.find('[data-testid="filter-modal"]').exists()).toBe(false)

    await wrapper.get('[data-testid="open-filter"]').trigger('click')
    expect(wrapper.get('[data-choice="protocol-All"]').classes()).toContain('active')
    await wrapper.get('[data-choice="status-Established"]').trigger('click')
    await wrapper.get('[data-testid="filter-reset"]').trigger('click')
    expect(wrapper.get('[data-choice="status-All"]').classes()).toContain('active')
    await wrapper.get('[data-testid="filter-modal"]').trigger('click')
    expect(wrapper.emitted('filter')).toHaveLength(1)
  })

  it('reports the search text and the layout mode', async () => {
    const wrapper = mountDashboard()
    await wrapper.get('[data-testid="search"]').setValue('bi')
    await wrapper.get('[data-testid="view-card"]').trigger('click')
    expect(wrapper.emitted('update:searchQuery')).toEqual([['bi']])
    expect(wrapper.emitted('update:viewMode')).toEqual([['card']])
  })
})
