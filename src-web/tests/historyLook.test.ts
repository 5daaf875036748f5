import { describe, expect, it } from 'vitest'
import { historyLook } from '../src/main/views/history/historyLook'

describe('historyLook', () => {
  it.each([
    ['kill', true, { tag: 'KILL', tagTone: 'rose', status: '成功', statusTone: 'emerald' }],
    ['kill', false, { tag: 'KILL', tagTone: 'rose', status: '失败', statusTone: 'rose' }],
    ['webhook', true, { tag: 'WEBHOOK', tagTone: 'blue', status: '成功', statusTone: 'emerald' }],
    ['webhook', false, { tag: 'WEBHOOK', tagTone: 'blue', status: '失败', statusTone: 'rose' }],
    ['idle_kill', false, { tag: 'IDLE KILL', tagTone: 'amber', status: '自动终止', statusTone: 'amber' }],
    ['system', false, { tag: 'SYSTEM', tagTone: 'grey', status: 'Info', statusTone: 'grey' }],
    ['port_scan', true, { tag: 'PORT_SCAN', tagTone: 'neutral', status: '成功', statusTone: 'neutral' }],
    ['reboot', false, { tag: 'REBOOT', tagTone: 'neutral', status: '失败', statusTone: 'neutral' }],
    [undefined, true, { tag: '', tagTone: 'neutral', status: '成功', statusTone: 'neutral' }],
  ])('%s, success %s', (action, success, look) => {
    expect(historyLook(action, success)).toEqual(look)
  })
})
