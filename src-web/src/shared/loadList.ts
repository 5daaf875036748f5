import { invoke } from '../bridge'
import { guard } from './guard'

// Invokes a command that answers an object holding one list, and gives that list. A failure is
// logged with `failure` and gives an empty list, with which the views show their empty states.
export async function loadList<T>(command: string, member: string, failure: string): Promise<T[]> {
  let list: unknown = []
  await guard(failure, async () => {
    const answer = (await invoke(command)) as Record<string, unknown> | null
    list = answer?.[member]
  })
  return Array.isArray(list) ? (list as T[]) : []
}
