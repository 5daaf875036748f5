import { enableAutoUnmount, flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import SettingsView from '../src/main/views/settings/SettingsView.vue'
import { fake } from './fakeBridge'
import { deferred, mountMain } from './mountMain'

vi.mock('../src/bridge', () => import('./fakeBridge'))
enableAutoUnmount(afterEach)

const listed = [
  { id: 'c1', name: '开发', color: '#1d1d1d', icon: '🚀', hidden: false, sort_order: 0, is_preset: true, port_count: 2 },
  { id: 'c2', name: '数据库', color: null, icon: null, hidden: false, sort_order: 1, is_preset: false, port_count: 0 },
]

let errors: ReturnType<typeof vi.spyOn>
let announced: number

function onAnnounce(): void {
  announced += 1
}

beforeEach(() => {
  fake.reset()
  localStorage.clear()
  announced = 0
  window.addEventListener('tarnwick:categories-changed', onAnnounce)
  fake.handle('list_categories', () => ({ categories: structuredClone(listed) }))
  fake.handle('get_webhooks', () => ({ webhooks: [] }))
  errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
})

afterEach(() => {
  window.removeEventListener('tarnwick:categories-changed', onAnnounce)
  vi.restoreAllMocks()
})

async function mountSettings() {
  const wrapper = mountMain(SettingsView)
  await flushPromises()
  return wrapper
}

type Wrapper = Awaited<ReturnType<typeof mountSettings>>
const byId = (wrapper: Wrapper, id: string) => wrapper.get(`[data-testid="${id}"]`)
const rowNames = (wrapper: Wrapper) => wrapper.findAll('.category-name').map((n) => n.text())

// A settings document whose category commands are missing, as an older back end answers.
function withoutCategoryCommands(config: Record<string, unknown>) {
  const saved: Record<string, unknown>[] = []
  for (const command of ['list_categories', 'create_category', 'update_category', 'delete_category']) {
    fake.handle(command, () => {
      throw `command ${command} not found`
    })
  }
  fake.handle('get_config', () => structuredClone(config))
  fake.handle('save_config', ({ config: next }) => {
    saved.push(next as Record<string, unknown>)
    config = structuredClone(next) as Record<string, unknown>
    return null
  })
  return saved
}

describe('SettingsView basic settings', () => {
  it('starts from the defaults; English switches the page at once and stores both keys', async () => {
    const wrapper = await mountSettings()
    expect(byId(wrapper, 'launch-at-login').attributes('aria-checked')).toBe('false')
    expect((byId(wrapper, 'network-timeout').element as HTMLSelectElement).value).toBe('default')
    expect(
      byId(wrapper, 'network-timeout')
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['系统默认', '5s', '10s', '30s'])
    expect(byId(wrapper, 'language-zh-CN').classes()).toContain('btn-primary')
    expect(localStorage.getItem('settings')).toBeNull()

    await byId(wrapper, 'language-en-US').trigger('click')
    expect(wrapper.get('.settings-title').text()).toBe('System Settings')
    expect(byId(wrapper, 'language-en-US').classes()).toContain('btn-primary')
    expect(localStorage.getItem('locale')).toBe('en-US')
    expect(JSON.parse(localStorage.getItem('settings')!)).toEqual({
      language: 'en-US',
      autoRefresh: true,
      refreshInterval: 5000,
      confirmKill: true,
      notifyOnKill: true,
      launchAtLogin: false,
      networkTimeout: 'default',
    })
  })

  it('applies a stored record when it opens and writes back members it does not know', async () => {
    localStorage.setItem('settings', JSON.stringify({ language: 'en-US', confirmKill: false, theme: 'dark' }))
    const wrapper = await mountSettings()
    expect(wrapper.get('.settings-title').text()).toBe('System Settings')
    expect(localStorage.getItem('locale')).toBe('en-US')
    await byId(wrapper, 'launch-at-login').trigger('click')
    await byId(wrapper, 'network-timeout').setValue('30')
    expect(JSON.parse(localStorage.getItem('settings')!)).toMatchObject({
      language: 'en-US',
      confirmKill: false,
      theme: 'dark',
      launchAtLogin: true,
      networkTimeout: '30',
    })
  })
})

describe('SettingsView categories', () => {
  it('lists the categories with their colours darkened for the icon box', async () => {
    const wrapper = await mountSettings()
    expect(rowNames(wrapper)).toEqual(['开发', '数据库'])
    const icons = wrapper.findAll('.category-icon')
    expect(icons.map((i) => i.text())).toEqual(['🚀', '📁'])
    expect(icons[0].attributes('style')).toContain('#000000')
    expect(icons[1].attributes('style')).toContain('#4548d3')
    expect(wrapper.findAll('.category-count').map((c) => c.text())).toEqual(['2 个端口', '0 个端口'])
  })

  it('creates a category with the name trimmed, keeping the save button off for blanks only', async () => {
    fake.handle('create_category', () => 'new-id')
    const wrapper = await mountSettings()
    await byId(wrapper, 'category-add').trigger('click')
    await byId(wrapper, 'category-name').setValue('   ')
    expect(byId(wrapper, 'category-save').attributes('disabled')).toBeDefined()
    await byId(wrapper, 'category-name').setValue('  前端  ')
    await wrapper.findAll('.icon-choice')[5].trigger('click')
    await byId(wrapper, 'category-save').trigger('click')
    await flushPromises()
    expect(fake.invoked('create_category')).toEqual([{ request: { name: '前端', color: '#6366f1', icon: '🌐' } }])
    expect(wrapper.find('[data-testid="category-dialog"]').exists()).toBe(false)
    expect(fake.invoked('list_categories')).toHaveLength(2)
    expect(announced).toBe(1)
  })

  it('keeps the dialog open with the error text when saving fails', async () => {
    fake.handle('update_category', () => {
      throw "分类 '数据库' 已存在"
    })
    const wrapper = await mountSettings()
    await wrapper.findAll('[data-testid="category-edit"]')[0].trigger('click')
    expect((byId(wrapper, 'category-name').element as HTMLInputElement).value).toBe('开发')
    await byId(wrapper, 'category-name').setValue('数据库')
    await byId(wrapper, 'category-save').trigger('click')
    await flushPromises()
    expect(fake.invoked('update_category')).toEqual([{ request: { id: 'c1', name: '数据库', color: '#1d1d1d', icon: '🚀' } }])
    expect(byId(wrapper, 'category-error').text()).toBe("分类 '数据库' 已存在")
    expect(errors).toHaveBeenCalledWith('Failed to save category:', "分类 '数据库' 已存在")
    expect(announced).toBe(0)
  })

  it('falls back to the settings document when the category commands are missing', async () => {
    const saved = withoutCategoryCommands({
      ui: { theme: 'dark' },
      categories: [{ id: 'k', name: '已有', color: '#10b981', icon: null, hidden: false, sort_order: 0, is_preset: false }],
      port_categories: [{ port: 3000, category_ids: ['k'] }],
    })
    const wrapper = await mountSettings()
    expect(errors).toHaveBeenCalledWith('Failed to load categories:', 'command list_categories not found')
    expect(rowNames(wrapper)).toEqual(['已有'])

    await byId(wrapper, 'category-add').trigger('click')
    await byId(wrapper, 'category-name').setValue('新的')
    await byId(wrapper, 'category-save').trigger('click')
    await flushPromises()
    const added = (saved[0].categories as Record<string, unknown>[])[1]
    expect(added).toMatchObject({ name: '新的', color: '#6366f1', icon: null, hidden: false, sort_order: 1, is_preset: false })
    expect(added.id).toMatch(/^[0-9a-f-]{36}$/)
    expect(saved[0].ui).toEqual({ theme: 'dark' })
    expect(rowNames(wrapper)).toEqual(['已有', '新的'])
    expect(announced).toBe(1)

    await wrapper.findAll('[data-testid="category-delete"]')[0].trigger('click')
    expect(byId(wrapper, 'category-delete-dialog').text()).toContain('确定要删除分类 "已有" 吗？')
    await byId(wrapper, 'category-delete-confirm').trigger('click')
    await flushPromises()
    expect(saved[1].port_categories).toEqual([{ port: 3000, category_ids: [] }])
    expect(rowNames(wrapper)).toEqual(['新的'])
    expect(wrapper.find('[data-testid="category-delete-dialog"]').exists()).toBe(false)
    expect(announced).toBe(2)
  })

  it('shows a failed fallback in the dialog, and keeps a failed delete confirmation open', async () => {
    withoutCategoryCommands({ categories: [{ id: 'k', name: '已有' }] })
    fake.handle('save_config', () => {
      throw '保存配置失败: read-only file system'
    })
    const wrapper = await mountSettings()
    await byId(wrapper, 'category-add').trigger('click')
    await byId(wrapper, 'category-name').setValue('已有')
    await byId(wrapper, 'category-save').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'category-error').text()).toBe("分类 '已有' 已存在")
    await byId(wrapper, 'category-name').setValue('别的')
    await byId(wrapper, 'category-save').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'category-error').text()).toBe('保存配置失败: read-only file system')
    expect(errors).toHaveBeenCalledWith('Failed to save category (fallback):', '保存配置失败: read-only file system')
    await wrapper.get('.modal-close').trigger('click')

    await wrapper.findAll('[data-testid="category-delete"]')[0].trigger('click')
    await byId(wrapper, 'category-delete-confirm').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid="category-delete-dialog"]').exists()).toBe(true)
    expect(errors).toHaveBeenCalledWith('Failed to delete category (fallback):', '保存配置失败: read-only file system')
    expect(errors).toHaveBeenCalledWith('Failed to delete category:', '保存配置失败: read-only file system')
    expect(announced).toBe(0)
  })

  it('shows no categories when the fallback load fails too', async () => {
    fake.handle('list_categories', () => {
      throw 'command list_categories not found'
    })
    fake.handle('get_config', () => {
      throw '加载配置失败: bad toml'
    })
    const wrapper = await mountSettings()
    expect(wrapper.text()).toContain('暂无分类，点击上方按钮添加')
    expect(errors).toHaveBeenCalledWith('Failed to load categories (fallback):', '加载配置失败: bad toml')
  })
})

describe('SettingsView webhook', () => {
  it('creates "Settings Webhook" when a URL is typed, and then saves the ticked event', async () => {
    fake.handle('add_webhook', () => 'w-new')
    fake.handle('update_webhook', () => null)
    const wrapper = await mountSettings()
    expect(wrapper.find('[data-testid="webhook-events"]').exists()).toBe(false)
    const field = byId(wrapper, 'webhook-url')
    await field.setValue('   ')
    await field.trigger('blur')
    expect(fake.invoked('add_webhook')).toEqual([])
    await field.setValue('http://127.0.0.1:9/hook')
    await field.trigger('blur')
    await flushPromises()
    expect(fake.invoked('add_webhook')).toEqual([{ request: { name: 'Settings Webhook', url: 'http://127.0.0.1:9/hook' } }])
    await wrapper.findAll('[data-testid="webhook-events"] input')[0].trigger('change')
    await flushPromises()
    expect(fake.invoked('update_webhook')).toEqual([{ request: { id: 'w-new', events: ['port.killed'] } }])
  })

  it('edits the first webhook: URL, events after the loaded ones, method, format and delete', async () => {
    fake.handle('get_webhooks', () => ({
      webhooks: [
        {
          id: 'w1',
          name: 'a',
          url: 'http://127.0.0.1:9/a',
          enabled: true,
          events: ['port.closed'],
          method: 'POST',
          param_type: 'query',
        },
        { id: 'w2', name: 'b', url: 'http://127.0.0.1:9/b', enabled: true, events: [], method: 'GET', param_type: 'path' },
      ],
    }))
    fake.handle('update_webhook', () => null)
    fake.handle('delete_webhook', () => null)
    const wrapper = await mountSettings()
    const field = byId(wrapper, 'webhook-url')
    expect((field.element as HTMLInputElement).value).toBe('http://127.0.0.1:9/a')
    await field.setValue('http://127.0.0.1:9/a2')
    await field.trigger('blur')
    await wrapper.findAll('[data-testid="webhook-events"] input')[0].trigger('change')
    await byId(wrapper, 'webhook-method').setValue('GET')
    await flushPromises()
    expect(wrapper.text()).toContain('参数格式：')
    await byId(wrapper, 'webhook-format').findAll('button')[1].trigger('click')
    await flushPromises()
    expect(wrapper.text()).toContain('适用于 Bark 等 REST API')
    expect(fake.invoked('update_webhook')).toEqual([
      { request: { id: 'w1', url: 'http://127.0.0.1:9/a2' } },
      { request: { id: 'w1', events: ['port.closed', 'port.killed'] } },
      { request: { id: 'w1', method: 'GET' } },
      { request: { id: 'w1', param_type: 'path' } },
    ])
    await byId(wrapper, 'webhook-delete').trigger('click')
    await flushPromises()
    expect(fake.invoked('delete_webhook')).toEqual([{ id: 'w1' }])
    expect((field.element as HTMLInputElement).value).toBe('')
    // Typed again, the URL makes a new webhook.
    fake.handle('add_webhook', () => 'w3')
    await field.setValue('http://127.0.0.1:9/c')
    await field.trigger('blur')
    await flushPromises()
    expect(fake.invoked('add_webhook')).toHaveLength(1)
  })

  it('shows a failed save under the fields, keeps the typed URL, and clears the message once a save works', async () => {
    fake.handle('add_webhook', () => {
      throw '保存配置失败: Permission denied'
    })
    const wrapper = await mountSettings()
    const field = byId(wrapper, 'webhook-url')
    await field.setValue('http://127.0.0.1:9/hook')
    await field.trigger('blur')
    await flushPromises()
    expect(byId(wrapper, 'webhook-failure').text()).toBe('保存配置失败: Permission denied')
    expect(errors).toHaveBeenCalledWith('Failed to save webhook:', '保存配置失败: Permission denied')
    expect((field.element as HTMLInputElement).value).toBe('http://127.0.0.1:9/hook')
    fake.handle('add_webhook', () => 'w1')
    await field.trigger('blur')
    await flushPromises()
    expect(wrapper.find('[data-testid="webhook-failure"]').exists()).toBe(false)
  })

  it('tests GET "/path" with no doubled slash and an empty payload, showing the status it got', async () => {
    fake.handle('get_webhooks', () => ({
      webhooks: [{ id: 'w1', url: 'http://127.0.0.1:9/key/', events: [], method: 'GET', param_type: 'path' }],
    }))
    fake.handle('test_webhook', () => ({ success: false, statusCode: 500, response: 'no' }))
    const wrapper = await mountSettings()
    await byId(wrapper, 'webhook-test').trigger('click')
    await flushPromises()
    const [args] = fake.invoked('test_webhook') as { url: string; method: string; payload: unknown }[]
    expect(args.url).toMatch(/^http:\/\/127\.0\.0\.1:9\/key\/settings\.test\/\d{4}-\d\d-\d\dT\d\d%3A\d\d%3A\d\d\.\d{3}Z$/)
    expect(args.method).toBe('GET')
    expect(args.payload).toEqual({})
    expect(errors).toHaveBeenCalledWith('Webhook test failed:', 500)
    expect(byId(wrapper, 'webhook-test-outcome').text()).toBe('测试结果❌ 失败500')
  })

  it.each([
    ['a success', () => ({ success: true, statusCode: 204, response: '' }), '✅ 成功', '204'],
    [
      'a request that could not be made',
      () => {
        throw 'Webhook 请求失败: connection refused'
      },
      '❌ 失败',
      'Webhook 请求失败: connection refused',
    ],
  ])('shows %s of the test pressed', async (_what, answer, state, detail) => {
    fake.handle('get_webhooks', () => ({ webhooks: [{ id: 'w1', url: 'http://127.0.0.1:9/a', events: [] }] }))
    fake.handle('test_webhook', answer)
    const wrapper = await mountSettings()
    await byId(wrapper, 'webhook-test').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'test-outcome-state').text()).toBe(state)
    expect(byId(wrapper, 'test-outcome-detail').text()).toBe(detail)
  })

  it('keeps the outcome of the last test pressed, whatever a save or an earlier test answers after it', async () => {
    fake.handle('get_webhooks', () => ({ webhooks: [{ id: 'w1', url: 'http://127.0.0.1:9/a', events: [] }] }))
    const save = deferred()
    fake.handle('update_webhook', () => save.promise)
    const answers = [deferred(), deferred()]
    fake.handle('test_webhook', () => answers[fake.invoked('test_webhook').length - 1].promise)
    const wrapper = await mountSettings()
    const field = byId(wrapper, 'webhook-url')
    await field.setValue('http://127.0.0.1:9/edited')
    await field.trigger('blur')
    await byId(wrapper, 'webhook-test').trigger('click')
    expect(byId(wrapper, 'webhook-test-outcome').text()).toBe('测试结果发送中...')
    await byId(wrapper, 'webhook-test').trigger('click')
    expect((fake.invoked('test_webhook') as { url: string }[]).map((call) => call.url)).toEqual([
      'http://127.0.0.1:9/edited',
      'http://127.0.0.1:9/edited',
    ])
    answers[1].resolve({ success: false, statusCode: 404, response: 'Not Found' })
    await flushPromises()
    answers[0].resolve({ success: true, statusCode: 200, response: '' })
    save.resolve(null)
    await flushPromises()
    expect(byId(wrapper, 'test-outcome-state').text()).toBe('❌ 失败')
    expect(byId(wrapper, 'test-outcome-detail').text()).toBe('404')
  })
})

describe('SettingsView update check', () => {
  const result = {
    current_version: '0.1.0',
    latest_version: '0.2.0',
    update_available: true,
    published_at: '2026-12-01',
    notes: 'Faster scans',
    download_page_url: null,
    download_url: null,
  }

  it('shows the versions, and the web site when the manifest names no download', async () => {
    fake.handle('check_update', () => ({ ...result }))
    const wrapper = await mountSettings()
    expect(byId(wrapper, 'about-version').text()).toBe('v0.1.0 · 高性能端口 · 进程管理器')
    await byId(wrapper, 'check-update').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'update-current').text()).toBe('当前版本：v0.1.0')
    expect(byId(wrapper, 'update-latest').text()).toBe('最新版本：v0.2.0')
    expect(byId(wrapper, 'update-body').text()).toContain('发布时间：2026-12-01')
    await byId(wrapper, 'update-download').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'update-error').text()).toBe('未提供下载链接，请访问官网 https://velmora.example/')
    expect(wrapper.find('[data-testid="update-current"]').exists()).toBe(false)
    expect(fake.calls.filter((c) => c.kind === 'open')).toEqual([])
  })

  it('opens the download page, else the download, with the system', async () => {
    fake.handle('check_update', () => ({
      ...result,
      download_url: 'http://127.0.0.1:9/v.dmg',
      download_page_url: 'http://127.0.0.1:9/releases',
    }))
    const wrapper = await mountSettings()
    await byId(wrapper, 'check-update').trigger('click')
    await flushPromises()
    await byId(wrapper, 'update-download').trigger('click')
    fake.handle('check_update', () => ({ ...result, download_url: 'http://127.0.0.1:9/v.dmg' }))
    await byId(wrapper, 'check-update').trigger('click')
    await flushPromises()
    await byId(wrapper, 'update-download').trigger('click')
    expect(fake.calls.filter((c) => c.kind === 'open').map((c) => c.args)).toEqual([
      'http://127.0.0.1:9/releases',
      'http://127.0.0.1:9/v.dmg',
    ])
  })

  it('says when it is up to date, and shows a failed check in the dialog', async () => {
    fake.handle('check_update', () => ({ ...result, latest_version: '0.1.0', update_available: false }))
    const wrapper = await mountSettings()
    await byId(wrapper, 'check-update').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'update-latest').text()).toBe('当前已是最新版本')
    expect(wrapper.find('[data-testid="update-download"]').exists()).toBe(false)
    fake.handle('check_update', () => {
      throw '拉取版本信息失败: HTTP 404 Not Found'
    })
    await byId(wrapper, 'check-update').trigger('click')
    await flushPromises()
    expect(byId(wrapper, 'update-error').text()).toBe('检查更新失败: 拉取版本信息失败: HTTP 404 Not Found')
    expect(errors).toHaveBeenCalledWith('Failed to check update:', '拉取版本信息失败: HTTP 404 Not Found')
  })
})
