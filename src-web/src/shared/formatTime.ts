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

// The time of day with seconds in the computer's own time zone, "07:30:05"; a time stamp
// that names no instant is shown as it stands.
export function formatLocalClock(time: Date | string): string {
  const date = typeof time === 'string' ? new Date(time) : time
  if (Number.isNaN(date.getTime())) return typeof time === 'string' ? time : ''
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}:${twoDigits(date.getSeconds())}`
}

// Whole days, the hours and the minutes left over, of a duration in seconds.
export function splitUptime(seconds: unknown): { days: number; hours: number; minutes: number } {
  const total = typeof seconds === 'number' && Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0
  return { days: Math.floor(total / 86400), hours: Math.floor((total % 86400) / 3600), minutes: Math.floor((total % 3600) / 60) }
}
