import { describe, expect, it } from 'vitest'
import { EXAMPLE_URL, payloadObject, previewText, requestUrl, shortUrl, type ParamRow } from '../src/shared/webhookRequest'

const row = (key: string, value: string): ParamRow => ({ key, value })
const defaults = [row('event', 'port.killed'), row('port', '3000'), row('process', 'node')]

describe('payloadObject', () => {
  it.each([
    ['the default rows, all as text', defaults, { event: 'port.killed', port: '3000', process: 'node' }],
    ['a later row with the same key wins', [row('a', '1'), row(' a ', '2')], { a: '2' }],
    ['blank keys are left out; values stay as typed', [row('  ', 'x'), row(' k ', ' v ')], { k: ' v ' }],
    ['no rows', [], {}],
  ])('%s', (_what, rows, payload) => {
    expect(payloadObject(rows)).toEqual(payload)
  })
})

describe('requestUrl', () => {
  it.each([
    ['POST sends the field as it is', 'POST', 'query', 'http://127.0.0.1:9/h', defaults, 'http://127.0.0.1:9/h'],
    [
      'GET query after "?"',
      'GET',
      'query',
      'http://127.0.0.1:9/h',
      defaults,
      'http://127.0.0.1:9/h?event=port.killed&port=3000&process=node',
    ],
    [
      'GET query after "&" when one is there',
      'GET',
      'query',
      'http://127.0.0.1:9/h?t=1',
      [row('a', 'b')],
      'http://127.0.0.1:9/h?t=1&a=b',
    ],
    [
      'GET query skips blank keys and encodes blanks around a key',
      'GET',
      'query',
      'http://127.0.0.1:9/h',
      [row('', 'lost'), row(' k ', 'a&b=c')],
      'http://127.0.0.1:9/h?%20k%20=a%26b%3Dc',
    ],
    ['GET query with no keys leaves the address', 'GET', 'query', 'http://127.0.0.1:9/h', [row(' ', 'x')], 'http://127.0.0.1:9/h'],
    [
      'GET path adds a slash between',
      'GET',
      'path',
      'http://127.0.0.1:9/push',
      [row('title', 'Port 3000'), row('body', 'a/b')],
      'http://127.0.0.1:9/push/Port%203000/a%2Fb',
    ],
    [
      'GET path after a trailing slash, skipping blank values but not blank keys',
      'GET',
      'path',
      'http://127.0.0.1:9/push/',
      [row('a', '  '), row('', ' one '), row('b', 'two')],
      'http://127.0.0.1:9/push/one/two',
    ],
    [
      'GET path with no values leaves the address',
      'GET',
      'path',
      'http://127.0.0.1:9/push',
      [row('a', '')],
      'http://127.0.0.1:9/push',
    ],
    ['GET with an empty field previews the example address', 'GET', 'query', '', [row('a', 'b')], `${EXAMPLE_URL}?a=b`],
  ] as const)('%s', (_what, method, format, url, rows, expected) => {
    expect(requestUrl(url, method, format, rows)).toBe(expected)
  })
})

describe('previewText', () => {
  it('is the JSON body for POST and the address for GET', () => {
    expect(previewText('', 'POST', 'query', defaults)).toBe('{\n  "event": "port.killed",\n  "port": "3000",\n  "process": "node"\n}')
    expect(previewText('', 'GET', 'path', defaults)).toBe('https://example.com/webhook/port.killed/3000/node')
  })
})

describe('shortUrl', () => {
  it.each([
    ['30 characters stay whole', 'x'.repeat(30), 'x'.repeat(30)],
    ['31 characters are cut to 27 and "..."', 'y'.repeat(31), `${'y'.repeat(27)}...`],
    ['characters, not code units, are counted', `${'😀'.repeat(28)}ab`, `${'😀'.repeat(28)}ab`],
    ['a cut never splits a character', '😀'.repeat(31), `${'😀'.repeat(27)}...`],
  ])('%s', (_what, url, shown) => {
    expect(shortUrl(url)).toBe(shown)
  })
})
