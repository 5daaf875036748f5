// Listening children that the main window's checks need beside the shared TCP listener: one on
// UDP, one on TCP that ignores SIGTERM, so that only a forced kill ends it, one whose own child
// listens, and two that hand a port over: one that lets go of its port on request and lives on,
// and one that takes a port given to it. Each is a Node child on 127.0.0.1 that prints its port
// once it listens and ends when its standard input closes, so it never outlives the suite.
import { spawn, type ChildProcess } from 'node:child_process'
import { createInterface, type Interface } from 'node:readline'
import { patient } from './patience'

// Every peer ends when its standard input closes.
const ENDS_WITH_STDIN = `process.stdin.resume().on('end', () => process.exit(0));`
const LISTEN_TCP = `
    const server = require('node:net').createServer()
    server.listen(0, '127.0.0.1', () => console.log(server.address().port))`

const SCRIPTS = {
  udp: `
    const socket = require('node:dgram').createSocket('udp4')
    socket.bind(0, '127.0.0.1', () => console.log(socket.address().port))`,
  'tcp-ignoring-term': `
    process.on('SIGTERM', () => {})${LISTEN_TCP}`,
  // A process without a port of its own whose child listens: a tree node with a child. The
  // child's standard input is a pipe from its parent, so it ends with it.
  'parent-of-tcp': `
    const child = require('node:child_process').spawn(process.execPath, ['-e', ${JSON.stringify(ENDS_WITH_STDIN + LISTEN_TCP)}], {
      stdio: ['pipe', 'pipe', 'inherit'],
    })
    require('node:readline').createInterface({ input: child.stdout }).once('line', (line) => console.log(line))`,
  // A line on its standard input closes the listener; it prints "released" and lives on.
  'tcp-releasing': `
    process.stdin.once('data', () => server.close(() => console.log('released')))${LISTEN_TCP}`,
  // Listens on the port given as its argument.
  'tcp-on-port': `
    const server = require('node:net').createServer()
    server.listen(Number(process.argv[1]), '127.0.0.1', () => console.log(server.address().port))`,
} as const

export type PeerRole = keyof typeof SCRIPTS

export interface PeerExit {
  code: number | null
  signal: NodeJS.Signals | null
}

// The next line the peer prints; fails after 10 s (scaled) or when the peer ends first.
function nextLine(child: ChildProcess, lines: Interface, what: string): Promise<string> {
  return new Promise<string>((ready, fail) => {
    const limit = patient(10_000)
    const timer = setTimeout(() => fail(new Error(`${what} in ${limit / 1000} s`)), limit)
    lines.once('line', (line) => {
      clearTimeout(timer)
      ready(line)
    })
    child.once('exit', (code, signal) => fail(new Error(`${what}: it ended (${code ?? signal})`)))
  })
}

export class NodePeer {
  private constructor(
    private readonly child: ChildProcess,
    private readonly lines: Interface,
    readonly port: number,
    readonly exited: Promise<PeerExit>,
  ) {}

  // `args` reach the script as its own arguments.
  static async start(role: PeerRole, args: string[] = []): Promise<NodePeer> {
    const script = `${ENDS_WITH_STDIN}${SCRIPTS[role]}`
    const child = spawn(process.execPath, ['-e', script, ...args], { stdio: ['pipe', 'pipe', 'inherit'] })
    const exited = new Promise<PeerExit>((done) => child.once('exit', (code, signal) => done({ code, signal })))
    const lines = createInterface({ input: child.stdout! })
    const port = Number(await nextLine(child, lines, `the ${role} peer did not listen`))
    return new NodePeer(child, lines, port, exited)
  }

  // Asks a "tcp-releasing" peer to let go of its port, and waits until it has.
  async release(): Promise<void> {
    this.child.stdin!.write('release\n')
    const line = await nextLine(this.child, this.lines, 'the peer did not release its port')
    if (line !== 'released') throw new Error(`the peer answered ${line}`)
  }

  get pid(): number {
    return this.child.pid!
  }

  get running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null
  }

  // Ends the peer if it still runs, and waits for it.
  async stop(): Promise<PeerExit> {
    if (this.running) this.child.kill('SIGKILL')
    return this.exited
  }
}
