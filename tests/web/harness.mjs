// What the browser tests run against: the real server and gateway programs
// on loopback ports they choose and report, a protocol peer, and Debian's
// chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const require = createRequire(path.join(process.env.PALAVERIX_NODE_MODULES, '/'));
const { chromium } = require('playwright-core');
export const AXE_SCRIPT = require.resolve('axe-core/axe.min.js');

export const PALVOSV = process.env.PALVOSV;
export const PALVOWEB = process.env.PALVOWEB;
export const SHOTS = process.env.PALAVERIX_SCREENSHOTS || os.tmpdir();

/** Waits until check() is truthy; checks every few milliseconds. */
export async function waitUntil(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

/** A program of ours; its standard error is collected line by line. */
export class Program {
  constructor(file, args) {
    this.err = '';
    this.child = spawn(file, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => { this.err += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
  }
  said(pattern, what) {
    return waitUntil(() => this.err.match(pattern), what);
  }
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    return this.exited;
  }
}

export async function startServer(port = 0) {
  const server = new Program(PALVOSV, ['--headless', '--no-announce', '--listen', '127.0.0.1',
    '--port', String(port)]);
  server.port = Number((await server.said(/listening on port (\d+)/, 'the server'))[1]);
  return server;
}

export async function startGateway(serverPort, extra = []) {
  const web = new Program(PALVOWEB, ['--port', '0', '--listen', '127.0.0.1',
    '--server', `127.0.0.1:${serverPort}`, ...extra]);
  web.url = (await web.said(/serving (\S+)/, 'the gateway'))[1];
  web.port = Number(new URL(web.url).port);
  return web;
}

// ---- a protocol peer (what a desktop client sends and gets) --------------

// Windows-1252, spelled out: Node's own decoder may be built without it.
const HIGH = [
  0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
  0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
  0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
];
const charOf = (b) => String.fromCharCode(b >= 0x80 && b < 0xA0 ? HIGH[b - 0x80] : b);
const byteOf = new Map(Array.from({ length: 256 }, (_, b) => [charOf(b), b]));
export const toWire = (text) => Buffer.from([...text].map((c) => byteOf.get(c) ?? 0x3f));
export const fromWire = (bytes) => Array.from(bytes, charOf).join('');

export const Msg = { Public: 0, Private: 1, Name: 3, UserList: 4, Connected: 10,
  Disconnected: 11, Renamed: 14, ServerFull: 19, KeepAlive: 255 };

export class Peer {
  constructor(port) {
    this.frames = [];
    this.buffer = Buffer.alloc(0);
    this.socket = net.connect(port, '127.0.0.1');
    this.socket.on('data', (data) => this.read(data));
    this.socket.on('error', () => {});
    this.closed = new Promise((resolve) => this.socket.on('close', resolve));
  }
  read(data) {
    this.buffer = Buffer.concat([this.buffer, data]);
    for (;;) {
      const end1 = this.buffer.indexOf(0, 1);
      const end2 = end1 < 0 ? -1 : this.buffer.indexOf(0, end1 + 1);
      if (end2 < 0) return;
      const frame = { code: this.buffer[0], f1: fromWire(this.buffer.subarray(1, end1)),
        f2: fromWire(this.buffer.subarray(end1 + 1, end2)) };
      this.buffer = this.buffer.subarray(end2 + 1);
      if (frame.code !== Msg.KeepAlive) this.frames.push(frame);
    }
  }
  send(code, f1 = '', f2 = '') {
    this.socket.write(Buffer.concat([Buffer.from([code]), toWire(f1), Buffer.from([0]),
      toWire(f2), Buffer.from([0])]));
  }
  /** Waits for a frame matching pred; it and all before it leave the queue. */
  async take(pred, what) {
    return waitUntil(() => {
      const i = this.frames.findIndex(pred);
      if (i < 0) return null;
      const [frame] = this.frames.splice(0, i + 1).slice(-1);
      return frame;
    }, what);
  }
  /** Proves nothing came: asks for the user list and expects it next. */
  async expectNothingMore() {
    this.send(Msg.UserList);
    const frame = await waitUntil(() => this.frames[0], 'the user list');
    this.frames = [];
    return frame.code === Msg.UserList ? null : frame;
  }
  async join(name) {
    await this.take((f) => f.code === Msg.UserList, 'the greeting');
    if (name) {
      this.send(Msg.Name, name);
      await this.take((f) => f.code === Msg.Name, 'the name');
    }
    return this;
  }
  close() { this.socket.destroy(); }
}

// ---- the browser ----------------------------------------------------------

// Debian's chromium, never a browser of Playwright's own; launch() gives
// it a fresh profile folder of its own each time.
export function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...extraArgs],
  });
}

/**
 * Lets a test hide the page as switching tabs would (headless chromium
 * keeps every page visible) and records the notifications it shows while
 * still showing them through the browser's own Notification.
 */
export function pageHooks() {
  let hidden = false;
  Object.defineProperty(document, 'hidden', { get: () => hidden });
  Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
  window.__setHidden = (h) => { hidden = h; document.dispatchEvent(new Event('visibilitychange')); };
  window.__notifications = [];
  const Real = window.Notification;
  if (Real) {
    window.Notification = class extends Real {
      constructor(title, options) {
        super(title, options);
        window.__notifications.push({ title, body: options && options.body });
      }
    };
  }
}

export function certificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { cert, key };
}
