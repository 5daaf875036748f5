import { describe, expect, it } from 'vitest'
import { filterPorts } from '../src/main/portFilter'
import { defaultCriteria, type FilterCriteria, type PortView } from '../src/shared/portTypes'
import { portRow } from './portRows.fixture'

const rows = [
  portRow(80, 'nginx', 1200),
  portRow(8080, 'java', 4321),
  portRow(3080, 'Node Server', 77),
  portRow(5432, 'postgres', 1801),
  portRow(53, 'dnsmasq', 999, { protocol: 'udp' }),
  // A process without an id, which no scan should bring.
  portRow(6000, 'NODE', 12, { process: { name: 'NODE' } as PortView['process'] }),
]

const ports = (list: { port: number }[]) => list.map((row) => row.port)

describe('filterPorts search', () => {
  it.each([
    ['80 finds ports holding it and process ids holding it', '80', [80, 8080, 3080, 5432]],
    ['a blank is not trimmed and finds only names with one', ' ', [3080]],
    ['names match without regard to case', 'node', [3080, 6000]],
    ['an upper-case query is lower-cased first', 'NGINX', [80]],
    ['a query with a leading blank keeps the blank', ' server', [3080]],
    ['nothing matches', 'zzz', []],
    ['an empty text keeps every row in order', '', [80, 8080, 3080, 5432, 53, 6000]],
  ])('%s', (_what, query, expected) => {
    expect(ports(filterPorts(rows, query, null))).toEqual(expected)
  })
})

describe('filterPorts criteria', () => {
  const criteria = (over: Partial<FilterCriteria>): FilterCriteria => ({ ...defaultCriteria(), ...over })
  it.each([
    ['UDP keeps exactly the udp rows', { protocol: 'UDP' as const }, [53]],
    ['TCP keeps the tcp rows', { protocol: 'TCP' as const }, [80, 8080, 3080, 5432, 6000]],
    ['Established changes nothing', { status: 'Established' as const }, [80, 8080, 3080, 5432, 53, 6000]],
    ['bounds are inclusive', { minPort: 80, maxPort: 5432 }, [80, 3080, 5432]],
    ['0 means no bound', { minPort: 0, maxPort: 0 }, [80, 8080, 3080, 5432, 53, 6000]],
    ['an empty field means no bound', { minPort: '' as const, maxPort: 100 }, [80, 53]],
    ['process name ignores case', { processName: 'NoDe' }, [3080, 6000]],
  ])('%s', (_what, over, expected) => {
    expect(ports(filterPorts(rows, '', criteria(over)))).toEqual(expected)
  })

  it('applies the search before the criteria', () => {
    expect(ports(filterPorts(rows, '80', criteria({ maxPort: 4000 })))).toEqual([80, 3080])
  })

  it('does not fail on a row without a process', () => {
    const bare = [{ port: 1 }, { port: 22, process: null }] as unknown as PortView[]
    expect(ports(filterPorts(bare, '2', criteria({ processName: '' })))).toEqual([22])
    expect(filterPorts(bare, '', criteria({ processName: 'x' }))).toEqual([])
  })
})
