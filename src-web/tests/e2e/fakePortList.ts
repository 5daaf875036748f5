// A made-up machine with many listening ports, answered to the page in place of "list_ports" by
// the browser's request routing (the real velmora and its HTTP contract stay as they are). Each
// answer is the previous one with a few rows changed, and now and then one port gone and a new
// one opened, so that the page sees updates like a busy machine's.
import type { PortView } from '../../src/shared/portTypes'

const NAMES = ['node', 'python3', 'postgres', 'nginx', 'java', 'redis-server', 'docker-proxy', 'ruby', 'vite', 'sshd']
const TYPES: PortView['process']['process_type'][] = [
  'node_js',
  'python',
  'database',
  'web_server',
  'unknown',
  'database',
  'docker',
  'unknown',
  'node_js',
  'system',
]
const MIB = 1048576

function made(serial: number): PortView {
  const name = NAMES[serial % NAMES.length]
  return {
    port: 20_000 + serial,
    addresses: ['127.0.0.1'],
    process: {
      pid: 100_000 + serial,
      name: `${name}-${serial}`,
      cmdline: [`/usr/bin/${name}`, '--port', String(20_000 + serial)],
      exe_path: `/usr/bin/${name}`,
      uid: 1000,
      process_type: TYPES[serial % TYPES.length],
    },
    protocol: serial % 7 === 0 ? 'udp' : 'tcp',
    is_active: null,
    is_favorite: serial % 13 === 0,
    is_watched: false,
    categories: [],
    cpu_usage: (serial % 5) / 10,
    memory_bytes: (20 + (serial % 300)) * MIB,
  }
}

export class FakePortList {
  private rows: PortView[]
  private serials: number
  // Per answer given, the ports whose rows it changed, added or removed, and those of them whose
  // memory history moves: a size that moved, or a port just opened.
  private readonly changes: Array<Set<number>> = []
  private readonly memoryChanges: Array<Set<number>> = []

  constructor(count: number) {
    this.rows = Array.from({ length: count }, (_, serial) => made(serial))
    this.serials = count
  }

  get answered(): number {
    return this.changes.length
  }

  // The ports that the answers after the first `count` changed.
  changedAfter(count: number): Set<number> {
    return new Set(this.changes.slice(count).flatMap((ports) => [...ports]))
  }

  // The ports whose memory history the answers after the first `count` moved.
  memoryChangedAfter(count: number): Set<number> {
    return new Set(this.memoryChanges.slice(Math.max(0, count)).flatMap((ports) => [...ports]))
  }

  // The next answer: the CPU share of eight rows and the memory of four move; every fourth
  // answer one port closes and another opens at the end.
  next(): { ports: PortView[]; count: number } {
    const n = this.changes.length + 1
    const changed = new Set<number>()
    const memory = new Set<number>()
    this.changes.push(changed)
    this.memoryChanges.push(memory)
    const rows = this.rows.map((row) => structuredClone(row))
    for (let i = 0; i < 8; i++) {
      const row = rows[(n * 37 + i * 101) % rows.length]
      row.cpu_usage = ((n + i) % 40) / 4
      changed.add(row.port)
    }
    for (let i = 0; i < 4; i++) {
      const row = rows[(n * 53 + i * 211 + 7) % rows.length]
      row.memory_bytes = (row.memory_bytes ?? 0) + ((n % 3) + 1) * MIB
      changed.add(row.port)
      memory.add(row.port)
    }
    if (n % 4 === 0) {
      const [gone] = rows.splice((n * 17) % rows.length, 1)
      const opened = made(this.serials++)
      rows.push(opened)
      changed.add(gone.port).add(opened.port)
      // A new port's history fills from its first value.
      memory.add(opened.port)
    }
    this.rows = rows
    return { ports: structuredClone(rows), count: rows.length }
  }
}
