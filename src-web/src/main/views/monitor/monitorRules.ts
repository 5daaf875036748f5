// The monitor-rule manager's pure parts: the rule records, the form's checks and the list filter.
export type RuleType = 'whitelist' | 'blacklist' | 'timeout'
export type RuleFilter = 'all' | RuleType

export interface MonitorRule {
  id: string
  pattern: string
  rule_type: string
  timeout_secs: number | null
  auto_terminate: boolean
}

export interface RuleRequest {
  pattern: string
  rule_type: RuleType
  timeout_secs: number | null
  auto_terminate: boolean
}

export const DEFAULT_RULE_TIMEOUT_SECS = 300

// A backslash before every character that a regular expression gives a meaning.
export function escapeRegex(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

// The pattern that whitelists exactly the process named `name`.
export function whitelistPattern(name: string): string {
  return `^${escapeRegex(name)}$`
}

// The timeout field's value: its base-10 integer when that is above 0, else the default.
export function parseTimeoutField(text: unknown): number {
  const value = typeof text === 'number' ? Math.trunc(text) : Number.parseInt(String(text ?? ''), 10)
  return Number.isFinite(value) && value > 0 ? value : DEFAULT_RULE_TIMEOUT_SECS
}

// A timeout pattern of digits only names a port, which must lie within 1 to 65535.
export function isPortOutOfRange(ruleType: RuleType, pattern: string): boolean {
  if (ruleType !== 'timeout' || !/^[0-9]+$/.test(pattern)) return false
  const port = Number(pattern)
  return port < 1 || port > 65535
}

export function ruleRequest(form: { pattern: string; ruleType: RuleType; timeoutSecs: number; autoTerminate: boolean }): RuleRequest {
  return {
    pattern: form.pattern.trim(),
    rule_type: form.ruleType,
    timeout_secs: form.ruleType === 'timeout' ? parseTimeoutField(form.timeoutSecs) : null,
    auto_terminate: form.ruleType === 'whitelist' ? false : form.autoTerminate,
  }
}

export function visibleRules(rules: readonly MonitorRule[], filter: RuleFilter, search: string): MonitorRule[] {
  const needle = search.trim().toLowerCase()
  return rules.filter(
    (rule) => (filter === 'all' || rule.rule_type === filter) && (needle === '' || rule.pattern.toLowerCase().includes(needle)),
  )
}
