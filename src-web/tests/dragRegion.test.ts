import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('../src/bridge', () => import('./fakeBridge'))
import { fake } from './fakeBridge'
import { installDragRegions } from '../src/main/dragRegion'

describe('drag regions', () => {
  let stop: () => void

  beforeEach(() => {
    fake.reset()
    document.body.innerHTML = `
      <header data-drag-region><span id="title">Title</span><button id="control">x</button></header>
      <main id="content">content</main>`
    stop = installDragRegions(document)
  })
  afterEach(() => stop())

  const press = (id: string, init: MouseEventInit = {}) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1, ...init }))
  const doubleClick = (id: string) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, button: 0 }))

  it.each([
    ['a press on the area drags', () => press('title'), ['start-dragging']],
    ['a press on a control inside it does not', () => press('control'), []],
    ['a press outside it does not', () => press('content'), []],
    ['a secondary button does not', () => press('title', { button: 2 }), []],
    ['the second press of a double click does not', () => press('title', { detail: 2 }), []],
    ['a double click on the area maximizes', () => doubleClick('title'), ['toggle-maximize']],
    ['a double click on a control does not', () => doubleClick('control'), []],
  ])('%s', (_name, act, expected) => {
    act()
    expect(fake.windowOps()).toEqual(expected)
  })

  it('a refused operation is logged, not thrown', async () => {
    fake.refuseWindow.add('start-dragging')
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    press('title')
    await vi.waitFor(() => expect(logged).toHaveBeenCalled())
    logged.mockRestore()
  })
})
