// How the history list marks a record: its type tag and its status, by action and success.

export type Tone = 'rose' | 'blue' | 'amber' | 'grey' | 'emerald' | 'neutral'

export interface HistoryLook {
  tag: string
  tagTone: Tone
  status: string
  statusTone: Tone
}

function outcome(success: unknown, tone: 'own' | 'neutral'): Pick<HistoryLook, 'status' | 'statusTone'> {
  if (tone === 'neutral') return { status: success ? '成功' : '失败', statusTone: 'neutral' }
  return success ? { status: '成功', statusTone: 'emerald' } : { status: '失败', statusTone: 'rose' }
}

export function historyLook(action: unknown, success: unknown): HistoryLook {
  switch (action) {
    case 'kill':
      return { tag: 'KILL', tagTone: 'rose', ...outcome(success, 'own') }
    case 'webhook':
      return { tag: 'WEBHOOK', tagTone: 'blue', ...outcome(success, 'own') }
    case 'idle_kill':
      return { tag: 'IDLE KILL', tagTone: 'amber', status: '自动终止', statusTone: 'amber' }
    case 'system':
      return { tag: 'SYSTEM', tagTone: 'grey', status: 'Info', statusTone: 'grey' }
    default:
      return { tag: String(action ?? '').toUpperCase(), tagTone: 'neutral', ...outcome(success, 'neutral') }
  }
}
