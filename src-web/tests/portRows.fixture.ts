import type { PortView } from '../src/shared/portTypes'

// A port row with the members the views read; `extra` overrides any of them.
export function portRow(port: number, name: string, pid: number, extra: Partial<PortView> = {}): PortView {
  return {
    port,
    addresses: ['127.0.0.1'],
    process: { pid, name, cmdline: [name], exe_path: `/usr/bin/${name}`, uid: null, process_type: 'unknown' },
    protocol: 'tcp',
    is_active: null,
    is_favorite: false,
    is_watched: false,
    categories: [],
    cpu_usage: 0,
    memory_bytes: 0,
    ...extra,
  }
}
