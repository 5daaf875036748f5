// Number texts of the main window. Each place has its own rules, so each has its own function.

const KIB = 1024
const MIB = 1024 * 1024
const GIB = 1024 * 1024 * 1024

function finite(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null
}

// A CPU share with one decimal: table, cards, detail dialog and process tree.
export function formatCpuPercent(cpu: unknown): string {
  return `${(finite(cpu) ?? 0).toFixed(1)}%`
}

// Memory in the port table and on the cards: "1.5GB", "512MB".
export function formatRowMemory(bytes: unknown): string {
  const value = finite(bytes)
  if (!value) return '0MB'
  const mib = value / MIB
  return mib >= 1024 ? `${(mib / 1024).toFixed(1)}GB` : `${mib.toFixed(0)}MB`
}

// The summary card's total: "1.5 GB", with the unit after a blank.
export function formatTotalMemory(bytes: unknown): string {
  const value = finite(bytes) ?? 0
  if (value <= 0) return '0 B'
  const units = ['B', 'KB', 'MB', 'GB']
  let power = 0
  while (power < units.length - 1 && value >= KIB ** (power + 1)) power += 1
  return `${(value / KIB ** power).toFixed(1)} ${units[power]}`
}

// Bytes, KB, MB or GB by size; `empty` stands for an unknown or zero size.
function steppedMemory(bytes: unknown, empty: string, kbDecimals: number, gbDecimals: number): string {
  const value = finite(bytes)
  if (!value) return empty
  if (value < KIB) return `${value}B`
  if (value < MIB) return `${(value / KIB).toFixed(kbDecimals)}KB`
  if (value < GIB) return `${(value / MIB).toFixed(0)}MB`
  return `${(value / GIB).toFixed(gbDecimals)}GB`
}

// The detail dialog's memory: "--" when unknown, KB with one decimal, GB with two.
export function formatDetailMemory(bytes: unknown): string {
  return steppedMemory(bytes, '--', 1, 2)
}

// The process tree's memory: "0B" when unknown, whole KB, GB with one decimal.
export function formatTreeMemory(bytes: unknown): string {
  return steppedMemory(bytes, '0B', 0, 1)
}

// The service view's memory: "-" when unknown or not above zero, whole KB and MB, GB with one
// decimal; the unit is chosen by the raw byte count.
export function formatServiceMemory(bytes: unknown): string {
  const value = finite(bytes)
  return value !== null && value > 0 ? steppedMemory(value, '-', 0, 1) : '-'
}
