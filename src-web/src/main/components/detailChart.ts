// The detail dialog's moving line: twenty values, shifted once a second.

export const INITIAL_CHART_VALUES: readonly number[] = [50, 45, 55, 40, 60, 35, 70, 45, 50, 55, 40, 65, 50, 45, 55, 48, 52, 45, 58, 50]

const WIDTH = 300
const HEIGHT = 80

// Drops the oldest value and appends one from 30 up to (not including) 80.
export function shiftChart(values: readonly number[], random: () => number = Math.random): number[] {
  return [...values.slice(1), 30 + random() * 50]
}

export function chartPoints(values: readonly number[]): string {
  if (values.length === 0) return ''
  const top = Math.max(...values, 1)
  const step = values.length > 1 ? WIDTH / (values.length - 1) : 0
  return values.map((value, i) => `${i * step},${HEIGHT - (value / top) * 60 - 10}`).join(' ')
}
