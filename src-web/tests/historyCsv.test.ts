import { describe, expect, it } from 'vitest'
import { safeCsvCell, safeHistoryCsv } from '../src/main/views/history/historyCsv'

const HEADER = '时间,操作类型,进程名,PID,端口,状态\n'

describe('safeCsvCell', () => {
  it.each([
    ['node', 'node'],
    ['=HYPERLINK("http://127.0.0.1/x")', `"'=HYPERLINK(""http://127.0.0.1/x"")"`],
    ['+1', "'+1"],
    ['-cmd', "'-cmd"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['', ''],
  ])('%j', (text, cell) => {
    expect(safeCsvCell(text)).toBe(cell)
  })
})

describe('safeHistoryCsv', () => {
  it('leaves a file of plain names as it came', () => {
    const csv = `${HEADER}2026-12-15 23:30:00,kill,node,4242,3000,成功\n2026-12-15 23:00:00,system,系统,1,53,失败\n`
    expect(safeHistoryCsv(csv)).toBe(csv)
  })

  it('defuses and quotes only the process name column', () => {
    const csv =
      `${HEADER}2026-12-15 23:30:00,kill,=cmd|' /C calc'!A0,4242,3000,成功\n` +
      `2026-12-15 23:29:00,kill,a,b,7,8080,失败\n` +
      `2026-12-15 23:28:00,kill,split\nname,9,9,成功\n`
    expect(safeHistoryCsv(csv)).toBe(
      `${HEADER}2026-12-15 23:30:00,kill,'=cmd|' /C calc'!A0,4242,3000,成功\n` +
        `2026-12-15 23:29:00,kill,"a,b",7,8080,失败\n` +
        `2026-12-15 23:28:00,kill,"split\nname",9,9,成功\n`,
    )
  })

  it('defuses every cell of lines that do not read as records', () => {
    expect(safeHistoryCsv(`${HEADER}=1,+2\n`)).toBe(`${HEADER}'=1,'+2\n`)
  })

  it.each([[''], [HEADER], ['no header line']])('keeps %j', (csv) => {
    expect(safeHistoryCsv(csv)).toBe(csv)
  })
})
