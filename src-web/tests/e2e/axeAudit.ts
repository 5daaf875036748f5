// axe-core run inside the page as it stands, reduced to what must not ship: critical and serious
// findings. The colours that keep their contrast as designed are the only exceptions, and only
// for contrast: two of the theme (the muted text and the indigo accent on the dark cards), and
// the popover's dim PID text and its empty-list text on its panel.
import { readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import type { Page } from 'playwright-core'

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')

// `--text-muted` and `--accent-primary`, as axe reports a text colour.
const DESIGNED_CONTRAST = new Set(['#71717a', '#6366f1'])
// `--popover-text-dim` (#fff6) on `--popover-bg` (#1c1c1e), as axe reports the pair once it has
// laid the translucent text over the panel: on a plain row, and on every second row, whose
// faint stripe (#ffffff08) lies between the two. Then `--popover-text-empty` (#ffffff73) on the
// panel, 4.4:1.
const DESIGNED_PAIRS = new Set(['#777778 on #1c1c1e', '#7b7b7c on #232325', '#828283 on #1c1c1e'])

interface AxeNode {
  target: string[]
  html: string
  failureSummary?: string
  any: Array<{ id: string; data?: { fgColor?: string; bgColor?: string } | null }>
}

interface AxeViolation {
  id: string
  impact: string | null
  help: string
  nodes: AxeNode[]
}

function designedContrast(node: AxeNode): boolean {
  return node.any.some(
    (check) =>
      check.id === 'color-contrast' &&
      (DESIGNED_CONTRAST.has(check.data?.fgColor ?? '') || DESIGNED_PAIRS.has(`${check.data?.fgColor} on ${check.data?.bgColor}`)),
  )
}

// One line per offending element: the rule, its impact, where, and what axe says is wrong.
export async function seriousFindings(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource)
  const violations = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: unknown[] }> } }).axe
    return (await axe.run(document, { resultTypes: ['violations'] })).violations
  })
  const findings: string[] = []
  for (const violation of violations as AxeViolation[]) {
    if (violation.impact !== 'critical' && violation.impact !== 'serious') continue
    for (const node of violation.nodes) {
      if (violation.id === 'color-contrast' && designedContrast(node)) continue
      findings.push(
        `${violation.id} (${violation.impact}) at ${node.target.join(' ')}: ${node.html.slice(0, 120)} ${node.failureSummary ?? ''}`,
      )
    }
  }
  return findings
}
