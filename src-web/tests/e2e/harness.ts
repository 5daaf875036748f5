// What the Chromium suite runs against: the real velmora on its browser back end in a temporary
// home, real peers (a listening child, a webhook receiver on 127.0.0.1), a stand-in `xdg-open`
// first on the search path, and Debian's Chromium. Everything listens and connects on 127.0.0.1
// only; nothing here resolves a host name.
import { spawn, type ChildProcess } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { request } from 'node:http'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core'
import type { CommandAnswer, CommandArgs, CommandName, OptionalArgsCommand } from '../../src/commands'
import { patient } from './patience'

function required(name: string): string {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set; run this suite through ctest (web_e2e)`)
  return value
}

export const artefacts = resolve(process.env.WEB_E2E_ARTEFACTS ?? 'e2e-artefacts')

// Waits until `probe` yields something truthy, polling; fails after `patience` ms (scaled for
// this machine).
export async function eventually<T>(probe: () => T | Promise<T>, what: string, patience = 15_000): Promise<NonNullable<T>> {
  const deadline = Date.now() + patient(patience)
  for (;;) {
    const value = await probe()
    if (value) return value as NonNullable<T>
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

interface Exit {
  code: number | null
  signal: NodeJS.Signals | null
}

// A child whose first line of output says it is ready; its later lines are kept.
class Started {
  readonly lines: string[] = []
  readonly exited: Promise<Exit>

  private constructor(
    readonly child: ChildProcess,
    readonly firstLine: string,
    private readonly errors: { text: string },
  ) {
    this.exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })))
  }

  static async spawn(program: string, args: string[], env: NodeJS.ProcessEnv): Promise<Started> {
    const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
    const errors = { text: '' }
    child.stderr!.on('data', (chunk) => (errors.text += chunk))
    const lines = createInterface({ input: child.stdout! })
    const first = await new Promise<string>((resolveLine, reject) => {
      const limit = patient(15_000)
      const timer = setTimeout(() => reject(new Error(`${program} printed nothing in ${limit / 1000} s: ${errors.text}`)), limit)
      lines.once('line', (line) => {
        clearTimeout(timer)
        resolveLine(line)
      })
      child.once('exit', (code, signal) =>
        reject(new Error(`${program} ended (${code ?? signal}) before it was ready: ${errors.text}`)),
      )
      child.once('error', reject)
    })
    const started = new Started(child, first, errors)
    lines.on('line', (line) => started.lines.push(line))
    return started
  }

  get pid(): number {
    return this.child.pid!
  }

  get stderr(): string {
    return this.errors.text
  }

  // Ends the child if it still runs and waits for it.
  async stop(): Promise<Exit> {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL')
    return this.exited
  }
}

// A fresh home: HOME, the XDG folders and the settings folder all point into one temporary
// folder, and a stand-in `xdg-open` that records what it was asked to open comes first on PATH.
export class TempHome {
  readonly root = mkdtempSync(join(tmpdir(), 'tarnwick-web-'))
  readonly config = join(this.root, 'config', 'tarnwick')
  readonly opened = join(this.root, 'xdg-open.log')
  protected readonly bin = join(this.root, 'bin')

  constructor() {
    for (const dir of [this.config, this.bin, join(this.root, 'runtime')]) mkdirSync(dir, { recursive: true, mode: 0o700 })
    this.standIn('xdg-open', `printf '%s\\n' "$*" >> '${this.opened}'`)
  }

  // Puts a shell script named `program` first on velmora's search path, in place of the system's.
  standIn(program: string, script: string): void {
    const path = join(this.bin, program)
    writeFileSync(path, `#!/bin/sh\n${script}\n`)
    chmodSync(path, 0o755)
  }

  env(): NodeJS.ProcessEnv {
    return {
      ...process.env,
      HOME: this.root,
      XDG_CONFIG_HOME: join(this.root, 'config'),
      XDG_DATA_HOME: join(this.root, 'data'),
      XDG_CACHE_HOME: join(this.root, 'cache'),
      XDG_STATE_HOME: join(this.root, 'state'),
      XDG_RUNTIME_DIR: join(this.root, 'runtime'),
      TARNWICK_CONFIG_DIR: this.config,
      PATH: `${this.bin}:${process.env.PATH ?? '/usr/bin:/bin'}`,
      DISPLAY: '',
      WAYLAND_DISPLAY: '',
    }
  }

  writeSettings(toml: string): void {
    writeFileSync(join(this.config, 'config.toml'), toml)
  }

  openedAddresses(): string[] {
    try {
      return readFileSync(this.opened, 'utf8').split('\n').filter(Boolean)
    } catch {
      return []
    }
  }

  remove(): void {
    rmSync(this.root, { recursive: true, force: true })
  }
}

export interface Answer {
  status: number
  headers: Record<string, string | string[] | undefined>
  body: string
}

// One HTTP request to 127.0.0.1 with exactly the headers given (the Host header included).
export function rawRequest(
  port: number,
  path: string,
  options: { method?: string; headers?: Record<string, string>; body?: string } = {},
): Promise<Answer> {
  return new Promise((done, fail) => {
    const req = request(
      { host: '127.0.0.1', port, path, method: options.method ?? 'GET', headers: options.headers, setHost: false },
      (res) => {
        let body = ''
        res.setEncoding('utf8')
        res.on('data', (chunk) => (body += chunk))
        res.on('end', () => done({ status: res.statusCode ?? 0, headers: res.headers, body }))
        // An answer cut off after its headers fails too, instead of leaving the promise open.
        res.on('close', () => {
          if (!res.complete) fail(new Error(`the answer to ${path} was cut off`))
        })
      },
    )
    // A request that hangs fails the test instead of holding it until its own timeout.
    const limit = patient(15_000)
    req.setTimeout(limit, () => req.destroy(new Error(`no answer to ${path} in ${limit / 1000} s`)))
    req.on('error', fail)
    req.end(options.body)
  })
}

export class Velmora {
  private constructor(
    private readonly started: Started,
    readonly port: number,
    readonly token: string,
  ) {}

  // Starts velmora in `home`; `port` fixes its port, so that a restart keeps the pages' origin
  // and with it their storage.
  static async start(home: TempHome, port?: number): Promise<Velmora> {
    const token = randomBytes(16).toString('hex')
    const env: NodeJS.ProcessEnv = { ...home.env(), VELMORA_SHELL: 'browser', VELMORA_TOKEN: token, TARNWICK_LOG: 'info' }
    if (port) env.VELMORA_PORT = String(port)
    const started = await Started.spawn(required('VELMORA_PATH'), [], env)
    const match = /^http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+)$/.exec(started.firstLine)
    if (!match || match[2] !== token) throw new Error(`unexpected first line: ${started.firstLine}`)
    return new Velmora(started, Number(match[1]), token)
  }

  get origin(): string {
    return `http://127.0.0.1:${this.port}`
  }

  // The address a person opens: `page` ("" or "popover") with the token, which the page keeps
  // in its origin's storage.
  address(page = ''): string {
    return `${this.origin}/${page}?token=${this.token}`
  }

  headers(extra: Record<string, string> = {}): Record<string, string> {
    return { Host: `127.0.0.1:${this.port}`, 'X-Tarnwick-Token': this.token, ...extra }
  }

  // A command as the pages invoke it, its answer as `commands.ts` declares it.
  async invoke<C extends OptionalArgsCommand>(command: C): Promise<CommandAnswer<C>>
  async invoke<C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandAnswer<C>>
  async invoke(command: CommandName, args: object = {}): Promise<unknown> {
    const answer = await rawRequest(this.port, `/bridge/invoke/${command}`, {
      method: 'POST',
      headers: this.headers({ 'Content-Type': 'application/json' }),
      body: JSON.stringify(args),
    })
    if (answer.status !== 200) throw new Error(`${command}: ${answer.status} ${answer.body}`)
    return JSON.parse(answer.body)
  }

  output(): string {
    return this.started.lines.join('\n') + this.started.stderr
  }

  // Asks velmora to quit and waits; one that does not end in 15 s (scaled) is killed.
  async quit(): Promise<Exit> {
    await this.invoke('quit_app').catch(() => undefined)
    const timeout = new Promise<null>((r) => setTimeout(() => r(null), patient(15_000)))
    return (await Promise.race([this.started.exited, timeout])) ?? this.started.stop()
  }
}

// One of the C++ peers (tests/web/peers.cpp); the first line it prints is its port.
interface Peer {
  started: Started
  port: number
}

async function startPeer(role: 'listen' | 'receiver'): Promise<Peer> {
  const started = await Started.spawn(required('WEB_TEST_PEERS'), [role], process.env)
  return { started, port: Number(started.firstLine) }
}

// A child that listens over TCP on 127.0.0.1 until the suite, velmora or its death ends it.
export class Listener {
  private constructor(private readonly peer: Peer) {}

  static async start(): Promise<Listener> {
    return new Listener(await startPeer('listen'))
  }

  get port(): number {
    return this.peer.port
  }

  get pid(): number {
    return this.peer.started.pid
  }

  get exited(): Promise<Exit> {
    return this.peer.started.exited
  }

  terminate(): Promise<Exit> {
    this.peer.started.child.kill('SIGTERM')
    return this.exited
  }

  stop(): Promise<Exit> {
    return this.peer.started.stop()
  }
}

export interface Delivery {
  method: string
  target: string
  body: string
}

// A real HTTP receiver on 127.0.0.1 that records every request, for webhooks.
export class Receiver {
  private constructor(private readonly peer: Peer) {}

  static async start(): Promise<Receiver> {
    return new Receiver(await startPeer('receiver'))
  }

  url(path: string): string {
    return `http://127.0.0.1:${this.peer.port}${path}`
  }

  seen(): Delivery[] {
    return this.peer.started.lines.map((line) => JSON.parse(line) as Delivery)
  }

  stop(): Promise<Exit> {
    return this.peer.started.stop()
  }
}

// The settings text that sends `events` to `url`.
export function webhookSettings(url: string, events: string[]): string {
  return (
    '[[webhooks]]\nid = "0f8fad5b-d9cb-469f-a165-70867728950e"\nname = "test"\n' +
    `url = "${url}"\nevents = [${events.map((e) => `"${e}"`).join(', ')}]\n`
  )
}

// Debian's Chromium, headless, with a fresh profile and none of its own network traffic. Every
// context it makes waits by default for 30 s scaled for this machine, as playwright's own 30 s.
export async function launchChromium(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  const newContext = browser.newContext.bind(browser)
  browser.newContext = async (options) => {
    const context = await newContext(options)
    context.setDefaultTimeout(patient(30_000))
    return context
  }
  return browser
}

// A page whose console errors and uncaught exceptions are collected.
export interface WatchedPage {
  page: Page
  errors: string[]
}

export async function openPage(context: BrowserContext, address: string, size = { width: 1024, height: 768 }): Promise<WatchedPage> {
  const page = await context.newPage()
  await page.setViewportSize(size)
  const errors: string[] = []
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text())
  })
  page.on('pageerror', (error) => errors.push(String(error)))
  await page.goto(address)
  return { page, errors }
}

export const popoverSize = { width: 340, height: 480 }

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(artefacts, { recursive: true })
  await page.screenshot({ path: join(artefacts, `${name}.png`) })
}
