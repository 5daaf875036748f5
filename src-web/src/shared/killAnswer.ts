// A kill that the back end carried out but the process outlived answers `success` false with a
// message ("进程终止超时"). That is no rejection, yet the row merely staying would tell the user
// nothing, so callers show the message.
export function survivedKillMessage(answer: unknown): string | null {
  if (answer === null || typeof answer !== 'object') return null
  const { success, message } = answer as { success?: unknown; message?: unknown }
  return success === false && typeof message === 'string' && message !== '' ? message : null
}
