// A webhook receiver that answers every request with one failing status (503 unless told), for
// the failure cases of the console and the settings. It runs in the suite's own process on
// 127.0.0.1 and records what it was sent.
import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import type { Delivery } from './harness'

export class RefusingReceiver {
  readonly seen: Delivery[] = []

  private constructor(private readonly server: Server) {}

  static async start(status = 503): Promise<RefusingReceiver> {
    const server = createServer()
    const receiver = new RefusingReceiver(server)
    server.on('request', (request, response) => {
      let body = ''
      request.setEncoding('utf8')
      request.on('data', (chunk) => (body += chunk))
      request.on('end', () => {
        receiver.seen.push({ method: request.method ?? '', target: request.url ?? '', body })
        response.writeHead(status, { 'Content-Type': 'text/plain' }).end('busy')
      })
    })
    await new Promise<void>((ready, fail) => {
      server.once('error', fail)
      server.listen(0, '127.0.0.1', ready)
    })
    return receiver
  }

  url(path: string): string {
    return `http://127.0.0.1:${(this.server.address() as AddressInfo).port}${path}`
  }

  // Ends the connections the browser keeps or opened ahead without a request, which would
  // otherwise hold the close until they time out.
  stop(): Promise<void> {
    const closed = new Promise<void>((done) => this.server.close(() => done()))
    this.server.closeAllConnections()
    return closed
  }
}
