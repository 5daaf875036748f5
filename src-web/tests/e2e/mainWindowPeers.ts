// Listening children that the main window's checks need beside the shared TCP listener: one on
// UDP, and one on TCP that ignores SIGTERM, so that only a forced kill ends it. Each is a Node
// child on 127.0.0.1 that prints its port once it listens and ends when its standard input
// closes, so it never outlives the suite.
import { spawn, type ChildProcess } from 'node:child_process'
import { createInterface } from 'node:readline'

const SCRIPTS = {
  udp: `
    const socket = require('node:dgram').createSocket('udp4')
    socket.bind(0, '127.0.0.1', () => console.log(socket.address().port))`,
  'tcp-ignoring-term': `
    process.on('SIGTERM', () => {})
    const server = require('node:net').createServer()
    server.listen(0, '127.0.0.1', () => console.log(server.address().port))`,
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
    const script = `process.stdin.resume().on('end', () => process.exit(0));${SCRIPTS[role]}`
    const child = spawn(process.execPath, ['-e', script], { stdio: ['pipe', 'pipe', 'inherit'] })
    const exited = new Promise<PeerExit>((done) => child.once('exit', (code, signal) => done({ code, signal })))
    const port = await new Promise<number>((ready, fail) => {
      const timer = setTimeout(() => fail(new Error(`the ${role} peer did not listen in 10 s`)), 10_000)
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
