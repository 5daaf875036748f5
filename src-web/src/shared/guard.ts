// Runs the steps of one user action; a failing step ends the action, and its error goes to the
// console after `failure` (a short English text naming the action). True when every step ran.
export async function guard(failure: string, steps: () => Promise<unknown>): Promise<boolean> {
  try {
    await steps()
    return true
  } catch (error) {
    console.error(failure, error)
    return false
  }
}
