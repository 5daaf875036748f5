import type { KillResponse } from '../commands'

// A kill that the back end carried out but the process outlived answers `success` false with a
// message ("进程终止超时"). That is no rejection, yet the row merely staying would tell the user
// nothing, so callers show the message.
export function survivedKillMessage(answer: KillResponse | null): string | null {
  return answer?.success === false && typeof answer.message === 'string' && answer.message !== '' ? answer.message : null
}
