import { describe, expect, it } from 'vitest'
import {
  escapeRegex,
  isPortOutOfRange,
  parseTimeoutField,
  ruleRequest,
  visibleRules,
  whitelistPattern,
  type MonitorRule,
} from '../src/main/views/monitor/monitorRules'

describe('escapeRegex', () => {
  it.each([
    ['plain name', 'node', 'node'],
    ['every special character', '.*+?^${}()|[]\\', '\\.\\*\\+\\?\\^\\$\\{\\}\\(\\)\\|\\[\\]\\\\'],
    ['dots and brackets in a name', 'python3.11 [worker]', 'python3\\.11 \\[worker\\]'],
    ['dash, slash and colon stay', 'a-b/c:d', 'a-b/c:d'],
  ])('%s', (_what, name, escaped) => {
    expect(escapeRegex(name)).toBe(escaped)
  })

  it('anchors the whitelist pattern, and it matches the name only', () => {
    const pattern = whitelistPattern('Web Content (1).app')
    expect(pattern).toBe('^Web Content \\(1\\)\\.app$')
    expect(new RegExp(pattern).test('Web Content (1).app')).toBe(true)
    expect(new RegExp(pattern).test('Web Content (1)xapp')).toBe(false)
  })
})

describe('parseTimeoutField', () => {
  it.each([
    ['a count', '600', 600],
    ['empty field', '', 300],
    ['zero', '0', 300],
    ['negative', '-5', 300],
    ['not a number', 'abc', 300],
    ['leading digits', '45s', 45],
    ['a fraction is cut', '12.9', 12],
    ['a number value', 90, 90],
  ])('%s', (_what, text, value) => {
    expect(parseTimeoutField(text)).toBe(value)
  })
})

describe('isPortOutOfRange', () => {
  it.each([
    ['timeout', '0', true],
    ['timeout', '70000', true],
    ['timeout', '65536', true],
    ['timeout', '1', false],
    ['timeout', '8080', false],
    ['timeout', '65535', false],
    ['timeout', 'node', false],
    ['blacklist', '70000', false],
    ['whitelist', '0', false],
  ] as const)('%s pattern %s refused: %s', (type, pattern, refused) => {
    expect(isPortOutOfRange(type, pattern)).toBe(refused)
  })
})

describe('ruleRequest', () => {
  it.each([
    [
      'a whitelist never carries a timeout or automatic termination',
      { pattern: ' ^node$ ', ruleType: 'whitelist', timeoutSecs: 900, autoTerminate: true },
      { pattern: '^node$', rule_type: 'whitelist', timeout_secs: null, auto_terminate: false },
    ],
    [
      'a blacklist carries the checkbox but no timeout',
      { pattern: '^java', ruleType: 'blacklist', timeoutSecs: 900, autoTerminate: true },
      { pattern: '^java', rule_type: 'blacklist', timeout_secs: null, auto_terminate: true },
    ],
    [
      'a timeout carries its seconds',
      { pattern: '8080', ruleType: 'timeout', timeoutSecs: 120, autoTerminate: false },
      { pattern: '8080', rule_type: 'timeout', timeout_secs: 120, auto_terminate: false },
    ],
    [
      'a timeout of 0 is sent as 300',
      { pattern: 'node', ruleType: 'timeout', timeoutSecs: 0, autoTerminate: true },
      { pattern: 'node', rule_type: 'timeout', timeout_secs: 300, auto_terminate: true },
    ],
  ] as const)('%s', (_what, form, rule) => {
    expect(ruleRequest(form)).toEqual(rule)
  })
})

describe('visibleRules', () => {
  const rule = (id: string, pattern: string, rule_type: string): MonitorRule => ({
    id,
    pattern,
    rule_type,
    timeout_secs: null,
    auto_terminate: false,
  })
  const rules = [rule('w', '^Node$', 'whitelist'), rule('b', '^java', 'blacklist'), rule('t', 'node', 'timeout')]

  it.each([
    ['all, no search', 'all', '', ['w', 'b', 't']],
    ['by type', 'timeout', '', ['t']],
    ['search ignores case and blanks around it', 'all', '  NODE ', ['w', 't']],
    ['type and search together', 'whitelist', 'node', ['w']],
    ['nothing matches', 'blacklist', 'node', []],
  ] as const)('%s', (_what, filter, search, ids) => {
    expect(visibleRules(rules, filter, search).map((r) => r.id)).toEqual(ids)
  })
})
