import { invoke } from '../bridge'
import type { CommandAnswer, OptionalArgsCommand } from '../commands'
import { guard } from './guard'

// Invokes a command that answers an object holding one list, and gives that list. A failure is
// logged with `failure` and gives an empty list, with which the views show their empty states.
export async function loadList<C extends OptionalArgsCommand, M extends keyof CommandAnswer<C>>(
  command: C,
  member: M,
  failure: string,
): Promise<CommandAnswer<C>[M] | never[]> {
  let list: CommandAnswer<C>[M] | never[] = []
  await guard(failure, async () => {
    const value = (await invoke(command))?.[member]
    if (Array.isArray(value)) list = value
  })
  return list
}
