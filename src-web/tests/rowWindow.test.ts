import { describe, expect, it } from 'vitest'
import { rowWindow } from '../src/main/views/dashboard/rowWindow'

// Rows 50 px tall, a visible area 500 px tall (ten rows), a margin of 10 rows each side, lists
// of more than 150 rows.
describe('rowWindow', () => {
  it.each([
    ['the table starts below the visible area: only the margin waits', -700, 1000, { first: 0, end: 6 }],
    ['its top rows show under the summary cards', -200, 1000, { first: 0, end: 16 }],
    ['scrolled to the top of the rows', 0, 1000, { first: 0, end: 20 }],
    ['scrolled into the middle, part of a row at each edge', 5025, 1000, { first: 90, end: 121 }],
    ['scrolled to the last row', 49_500, 1000, { first: 980, end: 1000 }],
    ['scrolled past rows a filter took away', 20_000, 200, { first: 200, end: 200 }],
    ['a short list is drawn whole, wherever the view stands', 5000, 150, { first: 0, end: 150 }],
    ['one row more and it is not', 5000, 151, { first: 90, end: 120 }],
    ['no rows', 0, 0, { first: 0, end: 0 }],
  ])('%s', (_what, top, count, expected) => {
    expect(rowWindow(top, 500, 50, count)).toEqual(expected)
  })
})
