import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import ProcessTreeView from '../src/main/views/process-tree/ProcessTreeView.vue'
import { fake } from './fakeBridge'
import { advance, mountMain, useManualTimers } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const tree = [
  {
    pid: 10,
    ppid: 1,
    name: 'bash',
    ports: [],
    cpu_usage: 0,
    memory_bytes: 0,
    children: [
      {
        pid: 20,
        ppid: 10,
        name: 'node',
        ports: [3000, 3001, 5173, 8080, 9229],
        cpu_usage: 2.25,
        memory_bytes: 1536,
        children: [{ pid: 30, ppid: 20, name: 'esbuild', ports: [], cpu_usage: null, memory_bytes: 3 * 1024 ** 3, children: [] }],
      },
    ],
  },
]

beforeEach(() => {
  fake.reset()
  fake.handle('get_process_tree', () => ({ tree: structuredClone(tree) }))
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const names = (wrapper: ReturnType<typeof mountMain>) => wrapper.findAll('[data-testid="tree-name"]').map((n) => n.text())

describe('ProcessTreeView', () => {
  it('draws nodes with their ports, usage and a tag for ports beyond three', async () => {
    const wrapper = mountMain(ProcessTreeView)
    expect(wrapper.text()).toContain('加载中...')
    await flushPromises()
    expect(names(wrapper)).toEqual(['bash', 'node', 'esbuild'])
    const node = wrapper.get('[data-pid="20"]')
    expect(node.findAll('[data-testid="tree-port"]').map((tag) => tag.text())).toEqual([':3000', ':3001', ':5173'])
    expect(node.get('[title=":8080, :9229"]').text()).toBe('+2')
    expect(node.text()).toContain('2.3% CPU')
    expect(node.text()).toContain('2KB')
    expect(wrapper.get('[data-pid="30"]').text()).toContain('0.0% CPU')
    expect(wrapper.get('[data-pid="30"]').text()).toContain('3.0GB')
  })

  it('collapses every node and expands them again; a double press acts once', async () => {
    useManualTimers()
    const wrapper = mountMain(ProcessTreeView)
    await flushPromises()
    await wrapper.get('[data-testid="collapse-all"]').trigger('click')
    await wrapper.get('[data-testid="collapse-all"]').trigger('click')
    expect(names(wrapper)).toEqual(['bash'])
    await advance(100)
    await wrapper.get('[data-testid="expand-all"]').trigger('click')
    expect(names(wrapper)).toEqual(['bash', 'node', 'esbuild'])
    // A click on a row flips that node alone.
    await wrapper.get('[data-pid="20"]').trigger('click')
    expect(names(wrapper)).toEqual(['bash', 'node'])
  })

  it('ends a node gracefully and reloads; a failure is only logged', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('kill_process', () => ({ success: true, message: '进程 node 已终止' }))
    const wrapper = mountMain(ProcessTreeView)
    await flushPromises()
    await wrapper.get('[data-pid="20"] [data-testid="tree-kill"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_process')).toEqual([{ pid: 20, force: false }])
    expect(fake.invoked('get_process_tree')).toHaveLength(2)

    fake.handle('kill_process', () => {
      throw '终止失败: Operation not permitted'
    })
    await wrapper.get('[data-pid="10"] [data-testid="tree-kill"]').trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('Failed to kill process:', '终止失败: Operation not permitted')
    expect(fake.invoked('get_process_tree')).toHaveLength(2)
  })

  it('keeps the tree on screen while it reloads, and the collapsed nodes still present collapsed', async () => {
    fake.handle('kill_process', () => ({ success: true, message: '进程 esbuild 已终止' }))
    const wrapper = mountMain(ProcessTreeView)
    await flushPromises()
    await wrapper.get('[data-pid="10"]').trigger('click')
    expect(names(wrapper)).toEqual(['bash'])
    let answer: (value: unknown) => void = () => {}
    fake.handle('get_process_tree', () => new Promise((done) => (answer = done)))
    await wrapper.get('[data-pid="10"] [data-testid="tree-kill"]').trigger('click')
    await flushPromises()
    // The reload is under way: the tree stays, no loading view takes its place.
    expect(names(wrapper)).toEqual(['bash'])
    expect(wrapper.text()).not.toContain('加载中...')
    answer({ tree: [structuredClone(tree[0]), { pid: 40, ppid: 1, name: 'cron', ports: [], children: [] }] })
    await flushPromises()
    // bash's children are still there, hidden under it.
    expect(names(wrapper)).toEqual(['bash', 'cron'])
  })

  it('opens the detail of a node without ports and forces its end from there', async () => {
    fake.handle('kill_process', () => ({ success: false, message: '进程终止超时' }))
    fake.handle('open_file_location', () => null)
    const wrapper = mountMain(ProcessTreeView)
    await flushPromises()
    await wrapper.get('[data-pid="10"] [data-testid="tree-detail"]').trigger('click')
    const dialog = wrapper.get('[data-testid="port-detail"]')
    expect(dialog.get('[data-testid="detail-port"]').text()).toBe(':0 TCP')
    expect(dialog.text()).toContain('监听中')
    expect(dialog.get('[data-testid="detail-path"]').text()).toBe('N/A')
    await dialog.get('[data-testid="open-location"]').trigger('click')
    expect(fake.invoked('open_file_location')).toEqual([])
    await dialog.get('[data-testid="force-kill"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('kill_process')).toEqual([{ pid: 10, force: true }])
    expect(wrapper.find('[data-testid="port-detail"]').exists()).toBe(false)
    expect(fake.invoked('get_process_tree')).toHaveLength(2)
  })

  it('shows the empty state when the tree cannot be read', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('get_process_tree', () => {
      throw '扫描失败: lsof missing'
    })
    const wrapper = mountMain(ProcessTreeView, {}, 'en-US')
    await flushPromises()
    expect(wrapper.get('[data-testid="tree-empty"]').text()).toBe('No Processes')
    expect(error).toHaveBeenCalledWith('Failed to get process tree:', '扫描失败: lsof missing')
  })
})
