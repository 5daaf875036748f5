import { invoke } from '../bridge'
import type { CommandAnswer, OptionalArgsCommand } from '../commands'
import { errorText } from './errorText'

// The list of an answer, or the text of the failure that took its place.
export type ListAnswer<T> = { list: T; failure?: undefined } | { list?: undefined; failure: string }

// Invokes a command that answers an object holding one list, and gives that list (empty when
// the member is missing), or the failure's text, which is logged with `failure` first.
export async function fetchList<C extends OptionalArgsCommand, M extends keyof CommandAnswer<C>>(
  command: C,
  member: M,
  failure: string,
): Promise<ListAnswer<CommandAnswer<C>[M] | never[]>> {
  try {
    const value = (await invoke(command))?.[member]
    return { list: Array.isArray(value) ? value : [] }
  } catch (error) {
    console.error(failure, error)
    return { failure: errorText(error) }
  }
}

// The same, with an empty list for a failure, with which the views show their empty states.
export async function loadList<C extends OptionalArgsCommand, M extends keyof CommandAnswer<C>>(
  command: C,
  member: M,
  failure: string,
): Promise<CommandAnswer<C>[M] | never[]> {
  return (await fetchList(command, member, failure)).list ?? []
}
