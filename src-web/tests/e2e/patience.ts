// How long the Chromium suite waits, scaled as the C++ tests' waits are: each bound is what a
// quiet machine needs, times TARNWICK_TEST_PATIENCE (a whole number, 1 when unset), which a small
// or busy machine raises and `.ci/run` sets from the cores it has. A wait still ends as soon as
// its condition holds.
function factor(): number {
  const text = process.env.TARNWICK_TEST_PATIENCE ?? ''
  if (text === '') return 1
  if (!/^[1-9][0-9]*$/.test(text)) throw new Error(`TARNWICK_TEST_PATIENCE must be a whole number of at least 1, not "${text}"`)
  return Number(text)
}

const patienceFactor = factor()

// `ms` scaled for this machine.
export function patient(ms: number): number {
  return ms * patienceFactor
}
