function twoDigits(value: number): string {
  return String(value).padStart(2, '0')
}

// A history record's time of day in the computer's own time zone, "07:30"; "--:--" for a
// time stamp that names no instant.
export function formatLocalHourMinute(timestamp: unknown): string {
  const date = new Date(typeof timestamp === 'number' ? timestamp : Number.NaN)
  if (Number.isNaN(date.getTime())) return '--:--'
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`
}

// The local time of day with seconds, "07:30:05".
export function formatLocalClock(date: Date): string {
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map(twoDigits).join(':')
}
