// The request of the settings view's webhook test button.
import { withPath } from '../../../shared/webhookRequest'

export interface WebhookTestRequest {
  url: string
  method: string
  payload: Record<string, unknown>
}

// GET with the "/path" format carries the event as two path segments and sends no payload;
// every other form sends the payload as it is, and the back end places it by the method.
export function webhookTestRequest(url: string, method: string, paramType: string, now: Date): WebhookTestRequest {
  const upper = (method || 'POST').toUpperCase()
  const payload = { event: 'settings.test', timestamp: now.toISOString() }
  if (upper === 'GET' && paramType === 'path') {
    const segments = [
      { key: 'event', value: payload.event },
      { key: 'timestamp', value: payload.timestamp },
    ]
    return { url: withPath(url, segments), method: upper, payload: {} }
  }
  return { url, method: upper, payload }
}
