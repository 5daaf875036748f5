import { enableAutoUnmount, flushPromises, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import WebhookView from '../src/main/views/webhook/WebhookView.vue'
import { fake } from './fakeBridge'
import { deferred, mountMain } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const HOOK = 'http://127.0.0.1:9/hook'

beforeEach(() => {
  fake.reset()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const preview = (wrapper: VueWrapper) => wrapper.get('[data-testid="preview"]').text()
const send = (wrapper: VueWrapper) => wrapper.get('[data-testid="webhook-send"]')

async function useGet(wrapper: VueWrapper, format?: 'query' | 'path') {
  await wrapper.get('[data-testid="webhook-method"]').setValue('GET')
  if (format) await wrapper.get(`[data-testid="format-${format}"]`).trigger('click')
}

describe('WebhookView: the request', () => {
  it('previews the default rows as JSON for POST', () => {
    const wrapper = mountMain(WebhookView)
    expect(JSON.parse(preview(wrapper))).toEqual({ event: 'port.killed', port: '3000', process: 'node' })
    expect(wrapper.get('[data-testid="preview-badge"]').text()).toBe('JSON')
    expect(wrapper.get('[data-testid="params-heading"]').text()).toBe('请求体')
    expect(wrapper.find('[data-testid="format-query"]').exists()).toBe(false)
  })

  it('previews a GET as the address, with the example address while the field is empty', async () => {
    const wrapper = mountMain(WebhookView)
    await useGet(wrapper)
    expect(wrapper.get('[data-testid="preview-badge"]').text()).toBe('URL')
    expect(wrapper.get('[data-testid="params-heading"]').text()).toBe('Query 参数')
    expect(preview(wrapper)).toMatch(/^https:\/\/\S+\/webhook\?event=port\.killed&port=3000&process=node$/)
    expect(send(wrapper).attributes('disabled')).toBeDefined()
    await wrapper.get('[data-testid="webhook-url"]').setValue(`${HOOK}?t=1`)
    expect(preview(wrapper)).toBe(`${HOOK}?t=1&event=port.killed&port=3000&process=node`)
  })

  it('shows one value field per row in path mode and keeps the keys for later', async () => {
    const wrapper = mountMain(WebhookView)
    await useGet(wrapper, 'path')
    expect(wrapper.get('[data-testid="params-heading"]').text()).toBe('路径参数')
    expect(wrapper.text()).toContain('路径模式适用于 Bark 等 RESTful API')
    expect(wrapper.findAll('[data-testid="param-key"]')).toHaveLength(0)
    expect(wrapper.findAll('[data-testid="param-value"]').map((field) => field.attributes('placeholder'))).toEqual([
      '第 1 段路径',
      '第 2 段路径',
      '第 3 段路径',
    ])
    await wrapper.get('[data-testid="webhook-url"]').setValue(`${HOOK}/`)
    expect(preview(wrapper)).toBe(`${HOOK}/port.killed/3000/node`)
    await wrapper.get('[data-testid="format-query"]').trigger('click')
    expect(wrapper.findAll('[data-testid="param-key"]').map((field) => (field.element as HTMLInputElement).value)).toEqual([
      'event',
      'port',
      'process',
    ])
  })

  it('adds and removes rows, and says so when none is left', async () => {
    const wrapper = mountMain(WebhookView)
    await wrapper.get('[data-testid="param-add"]').trigger('click')
    const keys = wrapper.findAll('[data-testid="param-key"]')
    await keys[3].setValue('event')
    await wrapper.findAll('[data-testid="param-value"]')[3].setValue('port.opened')
    expect(JSON.parse(preview(wrapper)).event).toBe('port.opened')
    for (let i = 0; i < 4; i++) await wrapper.get('[data-testid="param-remove"]').trigger('click')
    expect(wrapper.get('[data-testid="params-empty"]').text()).toBe('点击上方按钮添加参数')
    expect(preview(wrapper)).toBe('{}')
  })

  it.each(['zh-CN', 'en-US'] as const)('shows its own texts for the keys no table holds in %s', (locale) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const wrapper = mountMain(WebhookView, {}, locale)
    expect(wrapper.get('[data-testid="param-add"]').text()).toBe('添加')
    expect(wrapper.text()).toContain('请求预览')
    expect(wrapper.text()).not.toMatch(/addParam|requestPreview/)
    expect(send(wrapper).text()).toBe(locale === 'zh-CN' ? '发送测试请求' : 'Send Test Request')
    expect(warn).not.toHaveBeenCalled()
  })
})

describe('WebhookView: sending', () => {
  it('sends a POST with the payload, shows the answer and logs it', async () => {
    fake.handle('test_webhook', () => ({ success: true, statusCode: 200, response: 'ok' }))
    const wrapper = mountMain(WebhookView)
    expect(wrapper.get('[data-testid="deliveries-empty"]').text()).toContain('暂无投递记录')
    await wrapper.get('[data-testid="webhook-url"]').setValue(HOOK)
    await send(wrapper).trigger('click')
    await flushPromises()
    expect(fake.invoked('test_webhook')).toEqual([
      { url: HOOK, method: 'POST', payload: { event: 'port.killed', port: '3000', process: 'node' } },
    ])
    const result = wrapper.get('[data-testid="webhook-result"]')
    expect(result.get('[data-testid="result-outcome"]').text()).toBe('✅ 成功')
    expect(result.get('[data-testid="result-status"]').text()).toBe('200')
    expect(result.get('[data-testid="result-body"]').text()).toBe('ok')
    expect(result.classes()).toContain('result-ok')
    const entry = wrapper.get('[data-testid="delivery"]')
    expect(entry.get('[data-testid="delivery-time"]').text()).toMatch(/^\d\d:\d\d:\d\d$/)
    expect(entry.get('[data-testid="delivery-method"]').text()).toBe('POST')
    expect(entry.get('[data-testid="delivery-url"]').text()).toBe(HOOK)
    expect(entry.classes()).toContain('delivery-ok')
  })

  it('sends a GET with its rows in the address and an empty payload; newest log entry first', async () => {
    fake.handle('test_webhook', (args) => ({ success: false, statusCode: 503, response: `busy ${String(args.url).length}` }))
    const wrapper = mountMain(WebhookView)
    await wrapper.get('[data-testid="webhook-url"]').setValue(HOOK)
    await send(wrapper).trigger('click')
    await flushPromises()
    await useGet(wrapper, 'path')
    await send(wrapper).trigger('click')
    await flushPromises()
    expect(fake.invoked('test_webhook')[1]).toEqual({ url: `${HOOK}/port.killed/3000/node`, method: 'GET', payload: {} })
    expect(wrapper.get('[data-testid="result-outcome"]').text()).toBe('❌ 失败')
    expect(wrapper.get('[data-testid="result-status"]').text()).toBe('503')
    const entries = wrapper.findAll('[data-testid="delivery"]')
    expect(entries.map((entry) => entry.get('[data-testid="delivery-method"]').text())).toEqual(['GET', 'POST'])
    expect(entries[0].get('[data-testid="delivery-url"]').text()).toBe('http://127.0.0.1:9/hook/por...')
    expect(entries[0].classes()).toContain('delivery-failed')
  })

  it('shows a failed call with status 0 and its text, without a log entry', async () => {
    fake.handle('test_webhook', () => {
      throw "Webhook 请求失败: Couldn't connect to server"
    })
    const wrapper = mountMain(WebhookView)
    await wrapper.get('[data-testid="webhook-url"]').setValue(HOOK)
    await send(wrapper).trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid="result-outcome"]').text()).toBe('❌ 失败')
    expect(wrapper.get('[data-testid="result-status"]').text()).toBe('0')
    expect(wrapper.get('[data-testid="result-body"]').text()).toBe("Webhook 请求失败: Couldn't connect to server")
    expect(wrapper.findAll('[data-testid="delivery"]')).toHaveLength(0)
  })

  it('sends once while a send is under way, and clears the last result meanwhile', async () => {
    const answer = deferred()
    fake.handle('test_webhook', () => answer.promise)
    const wrapper = mountMain(WebhookView)
    await wrapper.get('[data-testid="webhook-url"]').setValue(HOOK)
    await send(wrapper).trigger('click')
    expect(send(wrapper).text()).toBe('⏳ 发送中...')
    expect(send(wrapper).attributes('disabled')).toBeDefined()
    await send(wrapper).trigger('click')
    expect(fake.invoked('test_webhook')).toHaveLength(1)
    expect(wrapper.find('[data-testid="webhook-result"]').exists()).toBe(false)
    answer.resolve({ success: true, statusCode: 204, response: '' })
    await flushPromises()
    expect(send(wrapper).text()).toBe('发送测试请求')
    expect(wrapper.get('[data-testid="result-status"]').text()).toBe('204')
  })
})
