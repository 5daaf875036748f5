// The webhook console's request: the payload, the address actually sent and its preview, and the
// delivery log's short forms.
export const METHODS = ['GET', 'POST', 'PUT', 'DELETE'] as const
export type Method = (typeof METHODS)[number]
export type ParamFormat = 'query' | 'path'

export interface ParamRow {
  key: string
  value: string
}

// Shown in the preview of a GET while the address field is still empty; never sent.
export const EXAMPLE_URL = 'https://example.com/webhook'

// Rows with a key (trimmed) give members; a later row with the same key wins.
export function payloadObject(rows: readonly ParamRow[]): Record<string, string> {
  const payload: Record<string, string> = {}
  for (const row of rows) {
    const key = row.key.trim()
    if (key !== '') payload[key] = row.value
  }
  return payload
}

// The rows' non-empty values, encoded, as path segments after `base`.
export function withPath(base: string, rows: readonly ParamRow[]): string {
  const segments = rows
    .map((row) => row.value.trim())
    .filter((value) => value !== '')
    .map(encodeURIComponent)
  if (segments.length === 0) return base
  return `${base}${base.endsWith('/') ? '' : '/'}${segments.join('/')}`
}

function withQuery(base: string, rows: readonly ParamRow[]): string {
  const pairs = rows
    .filter((row) => row.key.trim() !== '')
    .map((row) => `${encodeURIComponent(row.key)}=${encodeURIComponent(row.value)}`)
  if (pairs.length === 0) return base
  return `${base}${base.includes('?') ? '&' : '?'}${pairs.join('&')}`
}

// The address a request goes to: a GET carries the rows in it, any other method sends `url` as
// it stands. An empty `url` of a GET is previewed with the example address.
export function requestUrl(url: string, method: Method, format: ParamFormat, rows: readonly ParamRow[]): string {
  if (method !== 'GET') return url
  const base = url === '' ? EXAMPLE_URL : url
  return format === 'path' ? withPath(base, rows) : withQuery(base, rows)
}

export function previewText(url: string, method: Method, format: ParamFormat, rows: readonly ParamRow[]): string {
  return method === 'GET' ? requestUrl(url, method, format, rows) : JSON.stringify(payloadObject(rows), null, 2)
}

// Longer than 30 characters: its first 27 and "...". Counted in characters, so that no
// character is cut in half.
export function shortUrl(url: string): string {
  const characters = Array.from(url)
  return characters.length > 30 ? `${characters.slice(0, 27).join('')}...` : url
}
