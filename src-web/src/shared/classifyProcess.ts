// Decides which icon a process gets from its name, executable path, command line and the type
// the back end detected. The rules are tried in order and the first match wins, so broad words
// ("kind", "edge", "next") deliberately decide before the more specific rules further down.

export interface ProcessClass {
  kind: string
  emoji: string
  svg?: string
  label: string
}

export interface ClassifyOptions {
  processType?: string | null
  exePath?: string | null
  cmdline?: string | readonly string[] | null
  hasPort?: boolean
}

// An outline hexagon, drawn in the current text colour.
const nodeHexagon =
  '<svg viewBox="0 0 24 24" width="1em" height="1em" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round"><path d="M12 2 21 7v10l-9 5-9-5V7z"/></svg>'

// The last piece of a path, without ".exe", lower-cased.
export function normalizeProgramName(text: string | null | undefined): string {
  const trimmed = (text ?? '').trim()
  if (trimmed === '') return ''
  const last = trimmed.split(/[/\\]/).pop() ?? ''
  return last
    .replace(/\.exe$/i, '')
    .toLowerCase()
    .trim()
}

interface Keys {
  name: string // N
  exe: string // E
  first: string // T
  haystack: string // H
  type: string // P
}

function keysOf(name: string | null | undefined, options: ClassifyOptions): Keys {
  const { cmdline } = options
  let first = ''
  let whole = ''
  if (Array.isArray(cmdline)) {
    first = cmdline[0] ?? ''
    whole = cmdline.join(' ')
  } else if (typeof cmdline === 'string') {
    first = /^\S*/.exec(cmdline)![0]
    whole = cmdline
  }
  const keys = {
    name: normalizeProgramName(name),
    exe: normalizeProgramName(options.exePath),
    first: normalizeProgramName(first),
    haystack: '',
    type: (options.processType ?? '').toLowerCase().trim(),
  }
  keys.haystack = [keys.name, keys.exe, whole.toLowerCase().trim()].filter((part) => part !== '').join(' ')
  return keys
}

type Test = (k: Keys) => boolean

const contains =
  (...words: string[]): Test =>
  (k) =>
    words.some((w) => k.haystack.includes(w))
const oneIs =
  (...words: string[]): Test =>
  (k) =>
    [k.name, k.exe, k.first].some((key) => words.includes(key))
const typeIs =
  (type: string): Test =>
  (k) =>
    k.type === type
const both =
  (a: Test, b: Test): Test =>
  (k) =>
    a(k) && b(k)

const nodeStart: Test = (k) =>
  [k.name, k.exe, k.first].some((key) => key.startsWith('node') && key !== 'node_exporter' && key !== 'node-exporter')
const pythonVersion: Test = (k) => /^python[\d.]*(-config)?$/.test(k.name) || /^python[\d.]*$/.test(k.first)
const systemName: Test = (k) => ['systemd', 'launchd', 'init'].some((w) => k.name === w || k.exe === w)

const node: Omit<ProcessClass, 'kind'> = { emoji: 'N', svg: nodeHexagon, label: 'Node.js' }

const rules: [Test, ProcessClass][] = [
  [contains('node_exporter', 'node-exporter'), { kind: 'prometheus', emoji: '🔥', label: 'node_exporter' }],
  [contains('kubernetes', 'kubectl', 'minikube', 'k3s', 'kube', 'kind'), { kind: 'kubernetes', emoji: '☸️', label: 'Kubernetes' }],
  [contains('docker', 'dockerd', 'docker-proxy', 'containerd', 'podman', 'runc'), { kind: 'docker', emoji: '🐳', label: 'Docker' }],
  [contains('postgres', 'postgresql'), { kind: 'postgres', emoji: '🐘', label: 'PostgreSQL' }],
  [contains('mysql', 'mysqld', 'mariadb', 'mariadbd'), { kind: 'mysql', emoji: '🐬', label: 'MySQL / MariaDB' }],
  [contains('redis', 'redis-server'), { kind: 'redis', emoji: '🔴', label: 'Redis' }],
  [contains('mongodb', 'mongod', 'mongo'), { kind: 'mongodb', emoji: '🍃', label: 'MongoDB' }],
  [contains('sqlite', 'sqlite3'), { kind: 'sqlite', emoji: '🪶', label: 'SQLite' }],
  [contains('clickhouse'), { kind: 'clickhouse', emoji: '🏠', label: 'ClickHouse' }],
  [contains('cockroach'), { kind: 'cockroach', emoji: '🪳', label: 'CockroachDB' }],
  [contains('rabbitmq'), { kind: 'rabbitmq', emoji: '🐰', label: 'RabbitMQ' }],
  [contains('kafka'), { kind: 'kafka', emoji: '🛰️', label: 'Kafka' }],
  [contains('elasticsearch'), { kind: 'elasticsearch', emoji: '🔎', label: 'Elasticsearch' }],
  [contains('prometheus'), { kind: 'prometheus', emoji: '🔥', label: 'Prometheus' }],
  [contains('grafana'), { kind: 'grafana', emoji: '📈', label: 'Grafana' }],
  [
    contains('nginx', 'apache', 'apache2', 'httpd', 'caddy', 'traefik', 'envoy', 'haproxy'),
    { kind: 'web', emoji: '🌐', label: 'Web Server' },
  ],
  [contains('deno'), { kind: 'deno', emoji: '🦕', label: 'Deno' }],
  [oneIs('bun'), { kind: 'bun', emoji: '🥯', label: 'Bun' }],
  [
    contains(
      'npm',
      'yarn',
      'pnpm',
      'npx',
      'nodemon',
      'pm2',
      'vite',
      'webpack',
      'rollup',
      'parcel',
      'next',
      'nuxt',
      'electron',
      'ts-node',
      'tsx',
    ),
    { kind: 'node', ...node },
  ],
  [typeIs('node_js'), { kind: 'node', ...node }],
  [oneIs('node', 'nodejs'), { kind: 'node', ...node }],
  [nodeStart, { kind: 'node', ...node }],
  [typeIs('python'), { kind: 'python', emoji: '🐍', label: 'Python' }],
  [pythonVersion, { kind: 'python', emoji: '🐍', label: 'Python' }],
  [contains('uvicorn', 'gunicorn', 'uwsgi'), { kind: 'python', emoji: '🐍', label: 'Python' }],
  [contains('cargo', 'rustc', 'rust-analyzer'), { kind: 'rust', emoji: '🦀', label: 'Rust' }],
  [both(contains('golang', 'go'), oneIs('go', 'golang')), { kind: 'go', emoji: '🐹', label: 'Go' }],
  [contains('java', 'javaw', 'jre', 'jvm', 'maven', 'gradle', 'spring'), { kind: 'java', emoji: '☕', label: 'Java' }],
  [contains('ruby', 'rails', 'puma', 'bundler'), { kind: 'ruby', emoji: '💎', label: 'Ruby' }],
  [contains('dotnet', 'aspnet', 'kestrel'), { kind: 'dotnet', emoji: '♾️', label: '.NET' }],
  [contains('firefox'), { kind: 'browser', emoji: '🦊', label: 'Firefox' }],
  [contains('safari'), { kind: 'browser', emoji: '🧭', label: 'Safari' }],
  [contains('chrome', 'chromium', 'brave', 'edge', 'msedge', 'opera'), { kind: 'browser', emoji: '🌐', label: 'Browser' }],
  [oneIs('sshd', 'ssh'), { kind: 'ssh', emoji: '🔐', label: 'SSH' }],
  [systemName, { kind: 'system', emoji: '⚙️', label: '系统' }],
  [typeIs('docker'), { kind: 'docker', emoji: '🐳', label: 'Docker' }],
  [typeIs('database'), { kind: 'database', emoji: '🗄️', label: '数据库' }],
  [typeIs('web_server'), { kind: 'web', emoji: '🌐', label: 'Web' }],
  [typeIs('system'), { kind: 'system', emoji: '⚙️', label: '系统' }],
]

const service: ProcessClass = { kind: 'unknown', emoji: '📦', label: '服务' }
const plainProcess: ProcessClass = { kind: 'unknown', emoji: '⚙️', label: '进程' }

export function classifyProcess(name: string | null | undefined, options: ClassifyOptions = {}): ProcessClass {
  const keys = keysOf(name, options)
  const match = rules.find(([test]) => test(keys))
  if (match) return { ...match[1] }
  return { ...(options.hasPort ? service : plainProcess) }
}
