// What the main window's checks share: the page with its language, the rows of one helper, and
// the web view's own dialogs (confirm and alert) as the test answers them.
import type { Browser, BrowserContext, Dialog, Locator, Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import { launchChromium, openPage, TempHome, Velmora, type WatchedPage } from './harness'
import { patient } from './patience'

export type Language = 'zh-CN' | 'en-US'

// The background loop scans every 2 s and the page reloads its rows every 3 s.
export const patience = { timeout: patient(15_000) }

// One file's velmora in a fresh home, with a browser beside it; both end after the file, and so
// does whatever the file hands to `atEnd`.
export class MainWindowSuite {
  home!: TempHome
  velmora!: Velmora
  browser!: Browser
  private readonly stops: Array<() => Promise<unknown>> = []

  atEnd(stop: () => Promise<unknown>): void {
    this.stops.push(stop)
  }

  static start(): MainWindowSuite {
    const suite = new MainWindowSuite()
    beforeAll(async () => {
      suite.home = new TempHome()
      suite.velmora = await Velmora.start(suite.home)
      suite.browser = await launchChromium()
    })
    afterAll(async () => {
      await suite.browser?.close()
      await suite.velmora?.quit()
      for (const stop of suite.stops.splice(0)) await stop()
      suite.home?.remove()
    })
    return suite
  }
}

export async function openMainWindow(context: BrowserContext, address: string, language: Language): Promise<WatchedPage> {
  const watched = await openPage(context, address, { width: 1280, height: 800 })
  await watched.page.evaluate((locale) => localStorage.setItem('locale', locale), language)
  await watched.page.reload()
  await watched.page.locator('.app-layout').waitFor()
  return watched
}

export function portRow(page: Page, port: number, protocol = 'tcp'): Locator {
  return page.locator(`tbody tr[data-port="${port}"][data-protocol="${protocol}"]`)
}

// The dashboard's row of `port` once it is drawn, the list narrowed to it by the search field as a
// user would: past 150 rows only those in and near sight are drawn, and on a busy machine a
// helper's row may sit far down the list. The search stays filled.
export async function searchPortRow(page: Page, port: number, protocol = 'tcp'): Promise<Locator> {
  await page.locator('[data-testid="search"]').fill(String(port))
  const row = portRow(page, port, protocol)
  await row.waitFor(patience)
  return row
}

// Presses a row's action button, which shows while the pointer is over the row.
export async function rowAction(row: Locator, action: 'kill' | 'detail'): Promise<void> {
  await row.hover()
  await row.locator(`[data-testid="${action}"]`).click()
}

export interface SeenDialog {
  type: string
  message: string
}

// Records every dialog of the page and answers it with `answer` (accept when it returns true).
export function answerDialogs(page: Page, answer: (dialog: Dialog) => Promise<boolean> | boolean): SeenDialog[] {
  const seen: SeenDialog[] = []
  page.on('dialog', async (dialog) => {
    seen.push({ type: dialog.type(), message: dialog.message() })
    if (await answer(dialog)) await dialog.accept()
    else await dialog.dismiss()
  })
  return seen
}

// Whether a child is still running after a short look: a kill that was refused leaves it so.
export async function stillRunning(exited: Promise<unknown>, lookMs = 1_000): Promise<boolean> {
  const ended = await Promise.race([exited.then(() => true), new Promise<false>((r) => setTimeout(() => r(false), lookMs))])
  return !ended
}
