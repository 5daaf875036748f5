import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import HistoryView from '../src/main/views/history/HistoryView.vue'
import { fake } from './fakeBridge'
import { mountMain, stubAlert } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const records = [
  {
    id: 'kill-2',
    timestamp: Date.parse('2026-12-15T23:30:00Z'),
    action: 'kill',
    processName: '<img src=x onerror=alert(1)>',
    port: 3000,
    pid: 42,
    success: true,
  },
  {
    id: 'idle-kill-1',
    timestamp: Date.parse('2026-12-15T22:00:00Z'),
    action: 'idle_kill',
    processName: 'node',
    port: 5173,
    pid: 43,
    success: true,
  },
  {
    id: 'system-9',
    timestamp: Date.parse('2026-12-15T21:05:00Z'),
    action: 'reboot',
    processName: '系统',
    port: 0,
    pid: 1,
    success: false,
  },
]

beforeEach(() => {
  fake.reset()
  vi.stubEnv('TZ', 'Asia/Shanghai')
  fake.handle('get_history', () => ({ records: structuredClone(records) }))
})

afterEach(() => {
  vi.unstubAllEnvs()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

async function mountHistory() {
  const wrapper = mountMain(HistoryView)
  await flushPromises()
  return wrapper
}

describe('HistoryView', () => {
  it('lists records in local time with their tags, and shows names as text', async () => {
    const wrapper = await mountHistory()
    const rows = wrapper.findAll('.history-row')
    expect(rows.map((row) => row.get('[data-testid="history-time"]').text())).toEqual(['07:30', '06:00', '05:05'])
    expect(rows.map((row) => row.get('[data-testid="history-tag"]').text())).toEqual(['[KILL]', '[IDLE KILL]', '[REBOOT]'])
    expect(rows.map((row) => row.get('[data-testid="history-status"]').text())).toEqual(['成功', '自动终止', '失败'])
    expect(rows[0].get('[data-testid="history-text"]').text()).toBe('<img src=x onerror=alert(1)> (PID: 42) 端口: 3000')
    expect(wrapper.find('img').exists()).toBe(false)
  })

  it('saves the export as a download with its file name, byte for byte as the command gave it', async () => {
    const csv =
      '时间,操作类型,进程名,PID,端口,状态\n' +
      `2026-12-15 23:30:00,kill,'=SUM(A1),42,3000,成功\n` +
      '2026-12-15 23:20:00,kill,"a,""b""\n=1+1",43,3001,失败\n' +
      '2026-12-15 23:10:00,kill,=raw,44,3002,成功\n'
    fake.handle('export_history_csv', () => csv)
    const saved: Blob[] = []
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      saved.push(blob as Blob)
      return 'blob:history'
    })
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {})
    const clicks: HTMLAnchorElement[] = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this)
    })
    vi.setSystemTime(new Date(1765900000000))
    const wrapper = await mountHistory()
    await wrapper.get('[data-testid="export-csv"]').trigger('click')
    await flushPromises()
    vi.useRealTimers()
    expect(clicks.map((link) => link.download)).toEqual(['history_1765900000000.csv'])
    expect(clicks[0].isConnected).toBe(false)
    expect(revoke).toHaveBeenCalledWith('blob:history')
    expect(saved[0].type).toBe('text/csv;charset=utf-8;')
    expect(await saved[0].text()).toBe(csv)
  })

  it('alerts a failed export', async () => {
    const alert = stubAlert()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('export_history_csv', () => {
      throw '读取终止日志失败: database is locked'
    })
    const wrapper = await mountHistory()
    await wrapper.get('[data-testid="export-csv"]').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('导出失败: 读取终止日志失败: database is locked')
  })

  it('clears after confirmation without loading again, and disables both buttons', async () => {
    fake.handle('clear_history', () => null)
    const wrapper = await mountHistory()
    await wrapper.get('[data-testid="clear-history"]').trigger('click')
    expect(wrapper.get('[data-testid="clear-dialog"]').text()).toContain('确定要清空所有历史记录吗？')
    await wrapper.get('[data-testid="clear-cancel"]').trigger('click')
    expect(wrapper.find('[data-testid="clear-dialog"]').exists()).toBe(false)
    expect(fake.invoked('clear_history')).toEqual([])

    await wrapper.get('[data-testid="clear-history"]').trigger('click')
    await wrapper.get('[data-testid="clear-confirm"]').trigger('click')
    await flushPromises()
    expect(fake.invoked('clear_history')).toHaveLength(1)
    expect(fake.invoked('get_history')).toHaveLength(1)
    expect(wrapper.find('[data-testid="clear-dialog"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="history-empty"]').text()).toContain('没有历史记录')
    expect(wrapper.get('[data-testid="export-csv"]').attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid="clear-history"]').attributes('disabled')).toBeDefined()
  })

  it('keeps the dialog and the list when clearing fails', async () => {
    const alert = stubAlert()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('clear_history', () => {
      throw '清空 kill_logs 失败: disk I/O error'
    })
    const wrapper = await mountHistory()
    await wrapper.get('[data-testid="clear-history"]').trigger('click')
    await wrapper.get('[data-testid="clear-confirm"]').trigger('click')
    await flushPromises()
    expect(alert).toHaveBeenCalledWith('清空失败: 清空 kill_logs 失败: disk I/O error')
    expect(wrapper.find('[data-testid="clear-dialog"]').exists()).toBe(true)
    expect(wrapper.findAll('.history-row')).toHaveLength(3)
  })

  it('shows the empty state with disabled buttons when loading fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    fake.handle('get_history', () => {
      throw '读取端口历史失败: no such table'
    })
    const wrapper = await mountHistory()
    expect(wrapper.find('[data-testid="history-empty"]').exists()).toBe(true)
    expect(wrapper.get('[data-testid="export-csv"]').attributes('disabled')).toBeDefined()
  })
})
