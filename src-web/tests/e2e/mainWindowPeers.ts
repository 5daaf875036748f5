// Listening children that the main window's checks need beside the shared TCP listener: one on
// UDP, one on TCP that ignores SIGTERM, so that only a forced kill ends it, and one whose own
// child listens. Each is a Node child on 127.0.0.1 that prints its port once it listens and ends
// when its standard input closes, so it never outlives the suite.
import { spawn, type ChildProcess } from 'node:child_process'
import { createInterface } from 'node:readline'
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
} as const

export type PeerRole = keyof typeof SCRIPTS

export interface PeerExit {
  code: number | null
  signal: NodeJS.Signals | null
}

export class NodePeer {
  private constructor(
    private readonly child: ChildProcess,
    readonly port: number,
    readonly exited: Promise<PeerExit>,
  ) {}

  static async start(role: PeerRole): Promise<NodePeer> {
    const script = `${ENDS_WITH_STDIN}${SCRIPTS[role]}`
    const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] })
    const exited = new Promise<PeerExit>((done) => child.once('exit', (code, signal) => done({ code, signal })))
    const port = await new Promise<number>((ready, fail) => {
      const limit = patient(10_000)
      const timer = setTimeout(() => fail(new Error(`the ${role} peer did not listen in ${limit / 1000} s`)), limit)
      createInterface({ input: child.stdout! }).once('line', (line) => {
        clearTimeout(timer)
        ready(Number(line))
      })
      child.once('exit', (code, signal) => fail(new Error(`the ${role} peer ended (${code ?? signal})`)))
    })
    return new NodePeer(child, port, exited)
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
