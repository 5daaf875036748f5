import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, ref } from 'vue'
import ConfirmDialog from '../src/main/components/ConfirmDialog.vue'
import CategoryDialog from '../src/main/views/settings/CategoryDialog.vue'
import { deferred, mountMain } from './mountMain'
import { fake } from './fakeBridge'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

beforeEach(() => {
  fake.reset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => vi.restoreAllMocks())

const press = (key: string, shiftKey = false, code = key) =>
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, code, shiftKey, bubbles: true, cancelable: true }))

// A page with a button that opens the confirmation, as the history and settings views do.
const Host = defineComponent({
  setup() {
    const open = ref(false)
    const cancelled = ref(0)
    return () =>
      h('div', [
        h('button', { 'data-testid': 'opener', onClick: () => (open.value = true) }, 'open'),
        open.value
          ? h(ConfirmDialog, {
              title: '确认清空',
              question: '确定要清空所有历史记录吗？',
              note: '此操作不可恢复。',
              confirmText: '确认清空',
              testid: 'clear',
              onCancel: () => {
                cancelled.value += 1
                open.value = false
              },
            })
          : null,
      ])
  },
})

describe('a dialog from the keyboard', () => {
  it('is a named modal dialog that takes the focus, keeps Tab inside, closes on Escape and gives the focus back', async () => {
    const wrapper = mountMain(Host)
    const opener = wrapper.get('[data-testid="opener"]')
    ;(opener.element as HTMLElement).focus()
    await opener.trigger('click')
    await flushPromises()

    const dialog = wrapper.get('[role="dialog"]')
    expect(dialog.attributes('aria-modal')).toBe('true')
    expect(document.getElementById(dialog.attributes('aria-labelledby')!)?.textContent).toBe('确认清空')
    const cancel = wrapper.get('[data-testid="clear-cancel"]').element
    const confirm = wrapper.get('[data-testid="clear-confirm"]').element
    expect(document.activeElement).toBe(cancel)

    // Tab runs from the last control back to the first and Shift+Tab the other way round.
    ;(confirm as HTMLElement).focus()
    press('Tab')
    expect(document.activeElement).toBe(cancel)
    press('Tab', true)
    expect(document.activeElement).toBe(confirm)
    // Shift+Tab as WebKitGTK hands it to the page: no key name, the Tab key's code.
    press('Tab')
    press('Unidentified', true, 'Tab')
    expect(document.activeElement).toBe(confirm)
    // The focus sent to the page behind comes back into the dialog.
    ;(opener.element as HTMLElement).focus()
    expect(dialog.element.contains(document.activeElement)).toBe(true)

    press('Escape')
    await flushPromises()
    expect(wrapper.find('[role="dialog"]').exists()).toBe(false)
    expect(document.activeElement).toBe(opener.element)
  })

  it('stays open on Escape while a category is being saved, and closes on it afterwards', async () => {
    const saving = deferred()
    fake.handle('create_category', () => saving.promise)
    const wrapper = mountMain(CategoryDialog)
    await flushPromises()
    expect(document.activeElement).toBe(wrapper.get('[data-testid="category-name"]').element)
    await wrapper.get('[data-testid="category-name"]').setValue('Web')
    await wrapper.get('[data-testid="category-save"]').trigger('click')

    press('Escape')
    expect(wrapper.emitted('close')).toBeUndefined()
    saving.reject('分类已存在')
    await flushPromises()
    press('Escape')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})
