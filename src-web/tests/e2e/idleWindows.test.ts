// Both pages left alone with a listening helper, against the real velmora: between the updates
// that change what they show, nothing animates, so an idle window is not redrawn frame by frame.
import { beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { Listener, openPage, popoverSize } from './harness'
import { MainWindowSuite, openMainWindow, patience, searchPortRow } from './mainWindowPage'

const suite = MainWindowSuite.start()
let helper: Listener

beforeAll(async () => {
  helper = await Listener.start()
  suite.atEnd(() => helper.stop())
})

// Every animation or transition seen running over `span` ms, sampled every 50 ms, by what it
// animates and on which element.
async function runningAnimations(page: Page, span: number): Promise<string[]> {
  return page.evaluate(async (span) => {
    const seen = new Set<string>()
    const deadline = performance.now() + span
    while (performance.now() < deadline) {
      for (const animation of document.getAnimations()) {
        if (animation.playState !== 'running') continue
        const target = (animation.effect as KeyframeEffect | null)?.target as Element | null
        const what =
          animation instanceof CSSTransition
            ? animation.transitionProperty
            : animation instanceof CSSAnimation
              ? animation.animationName
              : 'script'
        seen.add(`${what} on ${target?.getAttribute('class') ?? target?.tagName ?? '?'}`)
      }
      await new Promise((r) => setTimeout(r, 50))
    }
    return [...seen]
  }, span)
}

describe('idle windows', () => {
  it('run no animation across several updates', async () => {
    const context = await suite.browser.newContext()
    const main = await openMainWindow(context, suite.velmora.address(), 'en-US')
    await searchPortRow(main.page, helper.port)
    const popover = await openPage(context, suite.velmora.address('popover'), popoverSize)
    // Both lists narrowed to the helper: a port that opens or closes elsewhere on the machine
    // shifts the rows below it, and their alternate shading moves with a transition. Narrowing
    // moves the helper's row itself once, so its shading settles before the watch begins.
    await popover.page.locator('.search-input').fill(String(helper.port))
    await popover.page
      .locator('.port-badge', { hasText: new RegExp(`^:${helper.port}$`) })
      .first()
      .waitFor(patience)
    await popover.page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished)))

    // Three ticks of the background loop, the sidebar's figures and the page's own timer.
    const [mainAnimations, popoverAnimations] = await Promise.all([
      runningAnimations(main.page, 6500),
      runningAnimations(popover.page, 6500),
    ])
    expect(mainAnimations).toEqual([])
    expect(popoverAnimations).toEqual([])
    expect(main.errors).toEqual([])
    expect(popover.errors).toEqual([])
    await context.close()
  })
})
