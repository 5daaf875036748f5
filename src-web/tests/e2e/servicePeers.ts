// What the service and settings checks add to the harness: a home whose velmora gets extra
// variables and whose `systemctl` fails (so that the launchctl front runs its own supervisor),
// a record of every service process a test caused, ended by identity at the end, and a local
// update manifest served on 127.0.0.1.
import { readFileSync } from 'node:fs'
import { createServer, type Server } from 'node:http'
import { join } from 'node:path'
import type { BrowserContext } from 'playwright-core'
import { TempHome, type Velmora, type WatchedPage } from './harness'
import { openMainWindow, type Language } from './mainWindowPage'
import { patient } from './patience'

export class ServiceHome extends TempHome {
  readonly extraEnv: Record<string, string> = {}

  constructor() {
    super()
    this.standIn('systemctl', "echo 'Failed to connect to bus' >&2\nexit 1")
  }

  override env(): NodeJS.ProcessEnv {
    return { ...super.env(), ...this.extraEnv }
  }

  // Where the launchctl front keeps the supervisor and job it started for `label`.
  jobRecords(label: string): string[] {
    return ['supervisor', 'job'].map((record) => join(this.root, 'runtime', 'tarnwick-launchctl', label, record))
  }
}

// The start time of a running process in clock ticks since boot (field 22 of /proc/PID/stat),
// which tells a process from a later one that got the same id; null once it has ended, a zombie
// that nobody reaped yet included.
function startTime(pid: number): number | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
    return fields[0] === 'Z' || fields[0] === 'X' ? null : Number(fields[19])
  } catch {
    return null
  }
}

// The processes a test caused to run; only those still running with the same start time are
// ended, so a reused id is never signalled.
export class Caused {
  private readonly seen = new Map<number, number>()

  add(pid: number, start = startTime(pid)): void {
    if (pid > 1 && start !== null) this.seen.set(pid, start)
  }

  // Records the launchctl front's "PID START" files for a job.
  addRecords(files: string[]): void {
    for (const file of files) {
      try {
        const [pid, start] = readFileSync(file, 'utf8').trim().split(/\s+/).map(Number)
        this.add(pid, start)
      } catch {
        // No such job was started.
      }
    }
  }

  running(pid: number): boolean {
    const start = startTime(pid)
    return start !== null && start === this.seen.get(pid)
  }

  async endAll(): Promise<void> {
    for (const pid of this.seen.keys()) {
      if (!this.running(pid)) continue
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // It ended since the check.
      }
      for (const until = Date.now() + patient(5_000); this.running(pid) && Date.now() < until;)
        await new Promise((r) => setTimeout(r, 100))
    }
    this.seen.clear()
  }
}

// An update manifest at /vask/version.json on 127.0.0.1, as the update check reads it.
export class ManifestServer {
  private constructor(
    private readonly server: Server,
    readonly port: number,
  ) {}

  static async start(manifest: Record<string, unknown>): Promise<ManifestServer> {
    const server = createServer((req, res) => {
      if (req.url !== '/vask/version.json') {
        res.writeHead(404).end()
        return
      }
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(manifest))
    })
    await new Promise<void>((ready, fail) => {
      server.once('error', fail)
      server.listen(0, '127.0.0.1', ready)
    })
    const address = server.address()
    if (address === null || typeof address === 'string') throw new Error('the manifest server has no port')
    return new ManifestServer(server, address.port)
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}/vask/version.json`
  }

  // Ends the connections the browser keeps or opened ahead without a request, which would
  // otherwise hold the close until they time out.
  stop(): Promise<void> {
    const closed = new Promise<void>((done) => this.server.close(() => done()))
    this.server.closeAllConnections()
    return closed
  }
}

// The main window in `language`, showing `view` from its navigation.
export async function openView(context: BrowserContext, velmora: Velmora, language: Language, view: string): Promise<WatchedPage> {
  const watched = await openMainWindow(context, velmora.address(), language)
  await watched.page.locator(`[data-view="${view}"]`).click()
  return watched
}
