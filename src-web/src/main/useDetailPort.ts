import { ref, watch, type Ref, type ShallowRef } from 'vue'
import type { DetailPort, PortView } from '../shared/portTypes'

// The row that holds the port a detail shows, as `rows` list it now: matched by port and
// protocol, the row's identity in the list, and among rows sharing both the one of the process
// the detail shows, while it still holds the port. None when no row holds the port any more.
export function holderRow(rows: readonly PortView[], shown: DetailPort): PortView | undefined {
  const protocol = (shown.protocol || 'tcp').toLowerCase()
  const holders = rows.filter((row) => row.port === shown.port && (row.protocol || 'tcp').toLowerCase() === protocol)
  return holders.find((row) => row.process?.pid === shown.process?.pid) ?? holders[0]
}

// The port of the detail dialog. It follows its port's row through every update of `rows`: the
// port may have passed to another process since the dialog opened, and the dialog's kill is for
// the holder it shows. When no row holds the port, `gone` is set and the last row seen stays.
export function useDetailPort(rows: Readonly<ShallowRef<PortView[]>>): {
  port: Ref<DetailPort | null>
  gone: Ref<boolean>
  open: (port: DetailPort) => void
  close: () => void
} {
  const port = ref<DetailPort | null>(null)
  const gone = ref(false)

  watch(rows, (now) => {
    if (port.value === null) return
    const holder = holderRow(now, port.value)
    gone.value = holder === undefined
    if (holder) port.value = holder
  })

  return {
    port,
    gone,
    open: (shown) => {
      port.value = shown
      gone.value = false
    },
    close: () => {
      port.value = null
      gone.value = false
    },
  }
}
