// The history export arrives as unquoted comma-separated lines whose process names are taken
// from the machine as they are. A name such as "=HYPERLINK(...)" or one holding a comma would be
// run as a formula or split into columns by a spreadsheet, so the name column is quoted and
// defused before the file is saved.

// One record: time, action, process name (any text), PID, port, status, line feed.
const RECORD = /([^,\n]*),([^,\n]*),([\s\S]*?),(-?\d+),(\d+),([^,\n]*)\n/y

const FORMULA_START = /^[=+\-@\t\r]/

export function safeCsvCell(text: string): string {
  const defused = FORMULA_START.test(text) ? `'${text}` : text
  return /[",\n\r]/.test(defused) ? `"${defused.replace(/"/g, '""')}"` : defused
}

export function safeHistoryCsv(csv: string): string {
  const headerEnd = csv.indexOf('\n')
  if (headerEnd < 0) return csv
  let out = csv.slice(0, headerEnd + 1)
  let position = headerEnd + 1
  for (;;) {
    RECORD.lastIndex = position
    const match = RECORD.exec(csv)
    if (match === null) break
    const [, time, action, name, pid, port, status] = match
    out += `${time},${action},${safeCsvCell(name)},${pid},${port},${status}\n`
    position = RECORD.lastIndex
  }
  // Whatever does not read as records is kept, with each of its cells defused.
  const rest = csv.slice(position)
  return (
    out +
    rest
      .split('\n')
      .map((line) => line.split(',').map(safeCsvCell).join(','))
      .join('\n')
  )
}
