import { enableAutoUnmount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import AppIcon from '../src/main/components/AppIcon.vue'
import IconButton from '../src/main/components/IconButton.vue'
import PortListView from '../src/main/views/dashboard/PortListView.vue'
import TreeNode from '../src/main/views/process-tree/TreeNode.vue'
import { fake } from './fakeBridge'
import { mountMain } from './mountMain'
import { portRow } from './portRows.fixture'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

beforeEach(() => {
  fake.reset()
  fake.handle('list_categories', () => ({ categories: [] }))
})

const child = { pid: 21, ppid: 20, name: 'worker', ports: [], cpu_usage: 0, memory_bytes: 512, children: [] }
const node = { pid: 20, ppid: 10, name: 'node', ports: [3000], cpu_usage: 1, memory_bytes: 1024, children: [child] }

// Each row's actions: the buttons' test ids, titles (their accessible names), icons and tones;
// and whether the row's own click (which selects a port or folds a node) has stayed away.
const rowActions = [
  {
    place: 'a port row',
    mount: () => mountMain(PortListView, { props: { ports: [portRow(3000, 'node', 30)], selectedPort: null } }),
    row: 'tr.port-row',
    rowUntouched: (wrapper: VueWrapper) => wrapper.emitted('select') === undefined,
    actions: [
      { testid: 'detail', title: '详情', icon: 'info', danger: false, emitted: 'detail' },
      { testid: 'kill', title: '终止', icon: 'power', danger: true, emitted: 'kill' },
    ],
  },
  {
    place: 'a process tree node',
    mount: () => mountMain(TreeNode, { props: { node, level: 0 } }),
    row: '.tree-row',
    rowUntouched: (wrapper: VueWrapper) => wrapper.find(`[data-pid="${child.pid}"]`).exists(),
    actions: [
      { testid: 'tree-detail', title: '查看详情', icon: 'info', danger: false, emitted: 'detail' },
      { testid: 'tree-kill', title: '终止', icon: 'power', danger: true, emitted: 'kill' },
    ],
  },
]

describe('IconButton', () => {
  it.each(rowActions)('draws the actions of $place', async ({ mount, row, rowUntouched, actions }) => {
    const wrapper = mount()
    const own = wrapper.get(row).element
    const buttons = wrapper.findAllComponents(IconButton).filter((button) => button.element.closest(row) === own)
    expect(buttons.map((button) => button.attributes('data-testid'))).toEqual(actions.map((action) => action.testid))
    for (const [index, action] of actions.entries()) {
      const button = buttons[index]
      expect(button.element.tagName).toBe('BUTTON')
      expect(button.attributes('type')).toBe('button')
      expect(button.attributes('title')).toBe(action.title)
      expect(button.classes()).toEqual(expect.arrayContaining(['btn', 'btn-sm', 'btn-ghost']))
      expect(button.classes('danger')).toBe(action.danger)
      expect(button.getComponent(AppIcon).props()).toEqual({ name: action.icon, size: 14 })
      await button.trigger('click')
      expect(wrapper.emitted(action.emitted)).toHaveLength(1)
    }
    // The row's own click does not see the buttons'.
    expect(rowUntouched(wrapper)).toBe(true)
  })
})
