import { flushPromises, mount, type ComponentMountingOptions } from '@vue/test-utils'
import { vi } from 'vitest'
import type { Component } from 'vue'
import { createTextTables, type Locale } from '../src/i18n'

// Mounts a main-window component with the real text tables, attached to the document so that
// focus and window events reach it.
export function mountMain<C extends Component>(component: C, options: ComponentMountingOptions<C> = {}, locale: Locale = 'zh-CN') {
  return mount(component, {
    attachTo: document.body,
    ...options,
    global: { ...options.global, plugins: [createTextTables(locale)] },
  } as ComponentMountingOptions<C>)
}

// Timers the tests move by hand; promises still settle through the real event loop.
export function useManualTimers(): void {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] })
}

export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms)
  await flushPromises()
}

// A promise the test settles when it chooses, for calls that are still in flight.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok
    reject = fail
  })
  return { promise, resolve, reject }
}

export function setVisibility(state: 'visible' | 'hidden'): void {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true })
  document.dispatchEvent(new Event('visibilitychange'))
}

// Stands in for the page's alert and records what it was asked to show.
export function stubAlert() {
  const alert = vi.fn()
  vi.stubGlobal('alert', alert)
  return alert
}
