import { describe, expect, it } from 'vitest'
import { webhookTestRequest } from '../src/main/views/settings/webhookTest'

const now = new Date(Date.UTC(2026, 11, 16, 4, 5, 9, 7))
const payload = { event: 'settings.test', timestamp: '2026-12-16T04:05:09.007Z' }

describe('the settings test request', () => {
  it.each([
    ['GET', 'path', 'http://127.0.0.1:9/bark/key/', 'http://127.0.0.1:9/bark/key/settings.test/2026-12-16T04%3A05%3A09.007Z'],
    ['get', 'path', 'http://127.0.0.1:9/bark/key', 'http://127.0.0.1:9/bark/key/settings.test/2026-12-16T04%3A05%3A09.007Z'],
  ])('%s with "/path" puts the event into the path of %s and sends no payload', (method, format, url, sent) => {
    expect(webhookTestRequest(url, method, format, now)).toEqual({ url: sent, method: 'GET', payload: {} })
  })

  it.each([
    ['GET', 'query', 'GET'],
    ['post', 'path', 'POST'],
    ['PUT', 'query', 'PUT'],
    ['', 'query', 'POST'],
  ])('%j with %s sends the URL as typed and the payload', (method, format, upper) => {
    expect(webhookTestRequest('http://127.0.0.1:9/hook?a=1', method, format, now)).toEqual({
      url: 'http://127.0.0.1:9/hook?a=1',
      method: upper,
      payload,
    })
  })
})
