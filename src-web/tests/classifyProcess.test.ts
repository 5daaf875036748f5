import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { classifyProcess, normalizeProgramName, type ClassifyOptions } from '../src/shared/classifyProcess'
import ProcessIcon from '../src/shared/ProcessIcon.vue'

describe('normalizeProgramName', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    ['   ', ''],
    ['  Node  ', 'node'],
    ['/usr/local/bin/Python3.11', 'python3.11'],
    ['C:\\Tools\\Redis-Server.EXE', 'redis-server'],
    ['dir/', ''],
    ['app.exe.exe', 'app.exe'],
  ])('%j becomes %j', (text, normalized) => {
    expect(normalizeProgramName(text)).toBe(normalized)
  })
})

// One row per rule (in the rules' order), then the cases where the order or a key decides.
const cases: [string, string, ClassifyOptions, string, string, string][] = [
  // description, name, options, kind, emoji, label
  ['rule 1', 'node_exporter', {}, 'prometheus', '🔥', 'node_exporter'],
  ['rule 1 by path', 'exporter', { exePath: '/opt/node-exporter' }, 'prometheus', '🔥', 'node_exporter'],
  ['rule 2', 'kubectl', {}, 'kubernetes', '☸️', 'Kubernetes'],
  ['rule 3', 'containerd', {}, 'docker', '🐳', 'Docker'],
  ['rule 4', 'postgres', {}, 'postgres', '🐘', 'PostgreSQL'],
  ['rule 5', 'mariadbd', {}, 'mysql', '🐬', 'MySQL / MariaDB'],
  ['rule 6', 'redis-server', {}, 'redis', '🔴', 'Redis'],
  ['rule 7', 'mongod', {}, 'mongodb', '🍃', 'MongoDB'],
  ['rule 8', 'sqlite3', {}, 'sqlite', '🪶', 'SQLite'],
  ['rule 9', 'clickhouse-server', {}, 'clickhouse', '🏠', 'ClickHouse'],
  ['rule 10', 'cockroach', {}, 'cockroach', '🪳', 'CockroachDB'],
  ['rule 11', 'beam.smp', { cmdline: ['beam.smp', '-rabbitmq'] }, 'rabbitmq', '🐰', 'RabbitMQ'],
  ['rule 12', 'kafka', {}, 'kafka', '🛰️', 'Kafka'],
  ['rule 13', 'elasticsearch', {}, 'elasticsearch', '🔎', 'Elasticsearch'],
  ['rule 14', 'prometheus', {}, 'prometheus', '🔥', 'Prometheus'],
  ['rule 15', 'grafana-server', {}, 'grafana', '📈', 'Grafana'],
  ['rule 16', 'nginx', { processType: 'web_server' }, 'web', '🌐', 'Web Server'],
  ['rule 17', 'deno', {}, 'deno', '🦕', 'Deno'],
  ['rule 18 by the first word', 'main', { cmdline: '/home/u/.bun/bin/bun run dev' }, 'bun', '🥯', 'Bun'],
  ['rule 19', 'esbuild', { cmdline: ['esbuild', '--serve', 'vite'] }, 'node', 'N', 'Node.js'],
  ['rule 20', 'server', { processType: ' NODE_JS ' }, 'node', 'N', 'Node.js'],
  ['rule 21', 'nodejs', {}, 'node', 'N', 'Node.js'],
  ['rule 22', 'node22', {}, 'node', 'N', 'Node.js'],
  ['rule 23', 'worker', { processType: 'python' }, 'python', '🐍', 'Python'],
  ['rule 24', '/usr/local/bin/Python3.11', {}, 'python', '🐍', 'Python'],
  ['rule 24 with -config', 'python3-config', {}, 'python', '🐍', 'Python'],
  ['rule 24 by the first word', 'app', { cmdline: 'python3.12 -m http.server' }, 'python', '🐍', 'Python'],
  ['rule 25', 'gunicorn', {}, 'python', '🐍', 'Python'],
  ['rule 26', 'cargo', {}, 'rust', '🦀', 'Rust'],
  ['rule 27', 'go', {}, 'go', '🐹', 'Go'],
  ['rule 28', 'java', {}, 'java', '☕', 'Java'],
  ['rule 29', 'puma', {}, 'ruby', '💎', 'Ruby'],
  ['rule 30', 'dotnet', {}, 'dotnet', '♾️', '.NET'],
  ['rule 31', 'firefox', {}, 'browser', '🦊', 'Firefox'],
  ['rule 32', 'safari', {}, 'browser', '🧭', 'Safari'],
  ['rule 33', 'chromium', {}, 'browser', '🌐', 'Browser'],
  ['rule 34', 'sshd', {}, 'ssh', '🔐', 'SSH'],
  ['rule 35', 'systemd', {}, 'system', '⚙️', '系统'],
  ['rule 35 by path', 'pid1', { exePath: '/sbin/init' }, 'system', '⚙️', '系统'],
  ['rule 35 not by the first word', 'pid1', { cmdline: ['init'], hasPort: true }, 'unknown', '📦', '服务'],
  ['rule 36 docker', 'x', { processType: 'docker' }, 'docker', '🐳', 'Docker'],
  ['rule 36 database', 'x', { processType: 'database' }, 'database', '🗄️', '数据库'],
  ['rule 36 web server', 'x', { processType: 'web_server' }, 'web', '🌐', 'Web'],
  ['rule 36 system', 'x', { processType: 'system' }, 'system', '⚙️', '系统'],
  ['rule 37 with a port', 'x', { hasPort: true }, 'unknown', '📦', '服务'],
  ['rule 37 without a port', 'x', { hasPort: false }, 'unknown', '⚙️', '进程'],
  ['empty everywhere', '', {}, 'unknown', '⚙️', '进程'],
  // The command line is part of the haystack, so arguments decide early rules.
  ['node serving postgres', 'node', { cmdline: ['node', 'server.js', '--db=postgres'] }, 'postgres', '🐘', 'PostgreSQL'],
  ['node serving redis', 'node', { cmdline: 'node app.js --redis' }, 'redis', '🔴', 'Redis'],
  ['a --kind option', 'app', { cmdline: ['app', '--kind=web'] }, 'kubernetes', '☸️', 'Kubernetes'],
  ['kindle', 'kindle', {}, 'kubernetes', '☸️', 'Kubernetes'],
  ['nextcloud', 'nextcloud', {}, 'node', 'N', 'Node.js'],
  ['hedgehog', 'hedgehog', {}, 'browser', '🌐', 'Browser'],
  ['pythonista', 'pythonista', { hasPort: true }, 'unknown', '📦', '服务'],
  ['mongo before go', 'mongo', {}, 'mongodb', '🍃', 'MongoDB'],
  ['a Windows path', 'svc', { exePath: 'C:\\Tools\\Redis-Server.EXE' }, 'redis', '🔴', 'Redis'],
  ['a first word after blanks is none', 'app', { cmdline: ' go run .', hasPort: true }, 'unknown', '📦', '服务'],
]

describe('classifyProcess', () => {
  it.each(cases)('%s: %j', (_, name, options, kind, emoji, label) => {
    const result = classifyProcess(name, options)
    expect([result.kind, result.emoji, result.label]).toEqual([kind, emoji, label])
    expect(result.svg !== undefined).toBe(kind === 'node')
  })

  it('hands out copies, so a caller cannot change the rules', () => {
    classifyProcess('nginx').label = 'changed'
    expect(classifyProcess('nginx').label).toBe('Web Server')
  })
})

describe('ProcessIcon', () => {
  it('draws the hexagon for Node.js and the emoji otherwise, with the label as tooltip', async () => {
    const icon = mount(ProcessIcon, { props: { name: 'node', hasPort: true } })
    expect(icon.classes()).toContain('kind-node')
    expect(icon.attributes('title')).toBe('Node.js')
    expect(icon.attributes('aria-hidden')).toBe('true')
    expect(icon.find('svg').exists()).toBe(true)

    await icon.setProps({ name: 'anything', hasPort: false })
    expect(icon.find('svg').exists()).toBe(false)
    expect(icon.text()).toBe('⚙️')
    expect(icon.attributes('title')).toBe('进程')
  })

  it('shows a process name as no markup of its own', () => {
    const icon = mount(ProcessIcon, { props: { name: '<b>x</b>', cmdline: ['<img src=x onerror=alert(1)>'] } })
    expect(icon.find('img').exists()).toBe(false)
    expect(icon.find('b').exists()).toBe(false)
  })
})
