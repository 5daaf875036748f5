// "打开文件位置" in a port's detail dialog, against the real velmora with a real listening
// helper: on a machine without a file manager for folders (a stand-in `xdg-mime` that knows
// none) the back end's refusal shows in the dialog, not only in the console; once a file
// manager is there the folder is opened and the message goes.
import { beforeAll, describe, expect, it } from 'vitest'
import { eventually, Listener, screenshot } from './harness'
import { MainWindowSuite, openMainWindow, patience, rowAction, searchPortRow, type Language } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener

beforeAll(async () => {
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
})

const NO_FILE_MANAGER = '打开失败: 没有可打开文件夹的文件管理器'

describe.each(['zh-CN', 'en-US'] as const)('the port detail in %s', (language: Language) => {
  it('shows a failed opening of the file location in the dialog, and clears it once the folder opens', async () => {
    suite.home.standIn('xdg-mime', 'exit 0')
    const { page, errors } = await openMainWindow(await suite.browser.newContext(), suite.velmora.address(), language)
    // Only the helper's row, whatever else the machine listens on.
    await rowAction(await searchPortRow(page, helper.port), 'detail')
    const dialog = page.locator('[role="dialog"]')
    await dialog.waitFor()

    const openedBefore = suite.home.openedAddresses().length
    await dialog.locator('[data-testid="open-location"]').click()
    const failure = dialog.locator('[data-testid="open-location-error"]')
    await failure.waitFor(patience)
    expect(await failure.innerText()).toBe(NO_FILE_MANAGER)
    expect(await failure.getAttribute('role')).toBe('alert')
    await screenshot(page, `detail-open-location-failed-${language}`)
    expect(suite.home.openedAddresses()).toHaveLength(openedBefore)
    // The console keeps its line too (after the browser's own for the refused request).
    expect(errors).toEqual([
      'Failed to load resource: the server responded with a status of 400 (Bad Request)',
      `Failed to open file location: ${NO_FILE_MANAGER}`,
    ])

    suite.home.standIn('xdg-mime', 'echo filer.desktop')
    await dialog.locator('[data-testid="open-location"]').click()
    await failure.waitFor({ state: 'detached', ...patience })
    await eventually(() => suite.home.openedAddresses().length > openedBefore, 'the folder handed to xdg-open')
    expect(suite.home.openedAddresses().at(-1)).toMatch(/^file:\/\/\//)
    expect(errors).toHaveLength(2)
    await page.context().close()
  })
})
