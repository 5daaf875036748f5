// The history view against a real history database that the test seeds: times in the
// browser's own time zone, the CSV download with its header line, and clearing after the
// confirmation.
import { execFileSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { eventually, screenshot, type WatchedPage } from './harness'
import { MainWindowSuite, openMainWindow, patience } from './mainWindowPage'

const suite = MainWindowSuite.start()
let database: string

function sql(statement: string): string {
  return execFileSync('sqlite3', [database, statement], { encoding: 'utf8' }).trim()
}

beforeAll(async () => {
  // The first history command creates the database with its tables.
  await suite.velmora.invoke('get_history')
  database = join(suite.home.root, 'data', 'tarnwick', 'tarnwick.db')
  await eventually(() => existsSync(database), 'the history database')
  sql(
    'INSERT INTO kill_logs (port, pid, process_name, force_kill, success, killed_at) VALUES ' +
      "(3000, 4242, 'node', 0, 1, '2026-12-15 23:30:00'), " +
      "(8080, 4343, '=HYPERLINK(\"http://127.0.0.1/\")', 1, 0, '2026-12-15 23:10:00')",
  )
  // A name that any program may give itself: a comma, quotes and a line break before a formula.
  sql(
    'INSERT INTO port_history (port, pid, process_name, event_type, recorded_at) VALUES ' +
      `(5353, 4444, 'a,"b"' || char(10) || '=1+1', 'opened', '2026-12-15 23:20:00')`,
  )
})

async function openHistory(language: 'zh-CN' | 'en-US'): Promise<{ main: WatchedPage; page: Page }> {
  const context = await suite.browser.newContext({ timezoneId: 'Asia/Shanghai', acceptDownloads: true })
  const main = await openMainWindow(context, suite.velmora.address(), language)
  await main.page.locator('[data-view="history"]').click()
  await main.page.locator('.history-row').first().waitFor(patience)
  return { main, page: main.page }
}

const killRow = (page: Page, id: string) => page.locator(`.history-row[data-id="kill-${id}"]`)

describe('the history view', () => {
  it('shows a kill stored at 23:30 UTC at 07:30 in Asia/Shanghai, with its tags', async () => {
    const { main, page } = await openHistory('en-US')
    const id = sql('SELECT id FROM kill_logs WHERE port = 3000')
    const row = killRow(page, id)
    expect(await row.locator('[data-testid="history-time"]').textContent()).toBe('07:30')
    expect(await row.locator('[data-testid="history-tag"]').textContent()).toBe(' [KILL] ')
    expect(await row.locator('[data-testid="history-status"]').textContent()).toContain('成功')
    expect(await row.locator('[data-testid="history-text"]').textContent()).toContain('node (PID: 4242) 端口: 3000')
    await screenshot(page, 'main-history-en')
    expect(main.errors).toEqual([])
    await page.context().close()
  })

  it('downloads the CSV the command gives, with its header line and defused, quoted names', async () => {
    const { page } = await openHistory('zh-CN')
    await screenshot(page, 'main-history-zh')
    const [download] = await Promise.all([page.waitForEvent('download', patience), page.locator('[data-testid="export-csv"]').click()])
    expect(download.suggestedFilename()).toMatch(/^history_\d+\.csv$/)
    const saved = readFileSync(await download.path(), 'utf8')
    // The file is the command's text, whose cells are quoted where they hold a separator.
    expect(saved).toBe(await suite.velmora.invoke('export_history_csv'))
    const lines = saved.split('\n')
    expect(lines[0]).toBe('时间,操作类型,进程名,PID,端口,状态')
    expect(lines).toContain('2026-12-15 23:30:00,kill,node,4242,3000,成功')
    expect(saved).toContain('\n2026-12-15 23:20:00,system,"a,""b""\n=1+1",4444,5353,成功\n')
    expect(lines).toContain(`2026-12-15 23:10:00,kill,"'=HYPERLINK(""http://127.0.0.1/"")",4343,8080,失败`)
    await page.context().close()
  })

  it('clears the history only after its confirmation', async () => {
    const { page } = await openHistory('zh-CN')
    const dialog = page.locator('[data-testid="clear-dialog"]')
    await page.locator('[data-testid="clear-history"]').click()
    expect(await dialog.textContent()).toContain('确定要清空所有历史记录吗？')
    await screenshot(page, 'main-history-clear-zh')
    await dialog.locator('[data-testid="clear-cancel"]').click()
    expect(sql('SELECT COUNT(*) FROM kill_logs')).toBe('2')

    await page.locator('[data-testid="clear-history"]').click()
    await dialog.locator('[data-testid="clear-confirm"]').click()
    await page.locator('[data-testid="history-empty"]').waitFor(patience)
    expect(sql('SELECT COUNT(*) FROM kill_logs')).toBe('0')
    expect(await page.locator('[data-testid="export-csv"]').isDisabled()).toBe(true)
    expect(await page.locator('[data-testid="clear-history"]').isDisabled()).toBe(true)
    await page.context().close()
  })
})
