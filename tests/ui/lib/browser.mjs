// Debian's chromium, driven by playwright-core; no browser is downloaded.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const artifactsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../artifacts');

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// playwright gives every launch a fresh --user-data-dir of its own (a temp
// profile removed at close; it refuses one among the args), so no run sees
// another's storage.
export async function launchBrowser() {
  mkdirSync(artifactsDir, { recursive: true });
  return chromium.launch({
    executablePath: chromiumPath(),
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
  });
}

const openContexts = new Set();

// A new context (own storage) and page; page errors are collected so that a
// test can require none. closePages (each file's afterEach) closes what a
// failed test left open, so that its polling cannot reach the next test.
export async function openPage(browser, { hostStub, initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  openContexts.add(context);
  context.on('close', () => openContexts.delete(context));
  context.setDefaultTimeout(20000);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (hostStub) await page.addInitScript(installHostStub, hostStub);
  for (const s of initScripts) await page.addInitScript(s);
  return page;
}

export async function closePages() {
  await Promise.all([...openContexts].map((c) => c.close().catch(() => {})));
}

// Runs in the page before its own script. Records every command call in
// window.__calls and every subscription in window.__listeners; window.__emit
// sends an event the way the host does ({event, payload}). With define "now"
// the object exists at load; otherwise a test defines it later with
// window.__TESSARYN__ = window.__makeTessaryn().
export function installHostStub(opts) {
  const calls = [];
  const listeners = [];
  const stub = { status: opts.status ?? null, navigate: opts.navigate || 'resolve' };
  window.__calls = calls;
  window.__listeners = listeners;
  window.__stub = stub;
  window.__makeTessaryn = (parts = { command: true, event: true }) => {
    const api = {};
    if (parts.command) {
      api.command = {
        invoke(name, args) {
          calls.push({ name, args, at: Date.now() });
          if (name === 'current_status') {
            if (stub.status === 'reject') return Promise.reject('state not managed');
            if (stub.status === 'throw') throw new Error('bridge gone');
            return Promise.resolve(stub.status === null ? null : JSON.parse(JSON.stringify(stub.status)));
          }
          if (name === 'navigate_to_backend') {
            if (stub.navigate === 'reject') return Promise.reject('cierre en curso');
            if (stub.navigate === 'pending') return new Promise(() => {});
            return Promise.resolve(null);
          }
          return Promise.reject(`command ${name} not found`);
        },
      };
    }
    if (parts.event) {
      api.event = {
        listen(name, handler) {
          const entry = { name, handler, active: true };
          listeners.push(entry);
          if (stub.listen === 'reject') return Promise.reject('listen refused');
          return Promise.resolve(() => { entry.active = false; });
        },
      };
    }
    return api;
  };
  window.__emit = (name, payload) => {
    for (const l of listeners) if (l.active && l.name === name) l.handler({ event: name, payload });
  };
  if (opts.define === 'now') window.__TESSARYN__ = window.__makeTessaryn(opts.parts);
}

// The parts of the page that the status drives.
export function readSplash(page) {
  return page.evaluate(() => {
    const fill = document.getElementById('fill');
    for (const a of fill.getAnimations()) {
      if (typeof CSSTransition !== 'undefined' && a instanceof CSSTransition) a.finish();
    }
    return {
      status: document.getElementById('status').textContent,
      pct: document.getElementById('pct').textContent,
      trackClass: document.getElementById('track').className,
      fillWidth: fill.style.width,
      fillPx: getComputedStyle(fill).width,
    };
  });
}

// As long as the browser's own waits: the browser tests start several
// Chromiums at once, which on a busy machine can take seconds per request.
export async function waitUntil(fn, { timeout = 20000, step = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('waitUntil: condition not met in time');
    await new Promise((r) => setTimeout(r, step));
  }
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Init script: reports every text the status line takes as a console line
// "status: TEXT", so a test can see texts shown while the page is leaving
// (the page cannot be asked then: a pending navigation holds evaluations).
export function watchStatusLine() {
  document.addEventListener('DOMContentLoaded', () => {
    const el = document.getElementById('status');
    if (!el) return;
    new MutationObserver(() => console.log(`status: ${el.textContent}`))
      .observe(el, { childList: true, characterData: true, subtree: true });
  });
}

export function statusLog(page) {
  const seen = [];
  page.on('console', (m) => {
    const t = m.text();
    if (t.startsWith('status: ')) seen.push(t.slice(8));
  });
  return seen;
}

// Playwright's clock, installed before the load and stood still: the page's
// timers fire only when the test calls page.clock.runFor, however loaded the
// machine is. Requests and their answers still take real time.
export async function freezeClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
}
