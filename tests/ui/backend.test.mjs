// Backend mode: the copy of the page under /__splash/ on 127.0.0.1 follows
// /api/desktop-status every 400 ms and, when done, checks /api/health and
// replaces itself with the backend's root page.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ROOT_PAGE } from './lib/server.mjs';
import { openPage, readSplash, waitUntil, sleep, watchStatusLine, statusLog, freezeClock } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();
beforeEach(() => {
  server.reset();
  server.state.status = { body: { phase: 'starting', message: 'Iniciando', percent: -1, canContinue: false, ollamaDone: false } };
  server.state.health = { status: 200, body: { ok: true } };
  server.state.root = { status: 200, body: ROOT_PAGE, headers: { 'Content-Type': 'text/html; charset=utf-8' } };
});

const LOADING = 'Cargando la aplicación...';
const OPENING = 'Abriendo la aplicación...';
const record = (r) => ({ phase: 'x', message: '', percent: -1, backendUrl: null, canContinue: false, ollamaDone: false, ...r });
const done = (r = {}) => record({ message: 'Listo', percent: 100, canContinue: true, ollamaDone: true, ...r });
const status = (page) => page.evaluate(() => document.getElementById('status').textContent);

test('follows /api/desktop-status, bypassing the cache', async () => {
  // The answers say they may be cached for an hour: only a request that
  // bypasses the cache sees the second record.
  let body = record({ message: 'Descargando modelo 42%', percent: 42 });
  server.state.status = () => ({ body, headers: { 'Cache-Control': 'max-age=3600' } });
  const page = await openPage(browser);
  await page.goto(server.url('/__splash/'));
  await page.waitForFunction(() => document.getElementById('pct').textContent === '42%');
  assert.deepEqual(await readSplash(page), {
    status: 'Descargando modelo 42%', pct: '42%', trackClass: 'track', fillWidth: '42%', fillPx: '126px',
  });
  body = record({ message: 'Descargando modelo 77%', percent: 77 });
  await page.waitForFunction(() => document.getElementById('pct').textContent === '77%', null, { timeout: 10000 });
  assert.equal(await status(page), 'Descargando modelo 77%');
  assert.equal(server.requests('/api/health').length, 0, 'no health check before the engine is done');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('polls at once on load, then every 400 ms', async () => {
  server.state.status = (n) => ({ body: record({ message: `sondeo ${n + 1}` }) });
  const page = await openPage(browser);
  await freezeClock(page);
  await page.goto(server.url('/__splash/'));
  const asked = () => server.requests('/api/desktop-status').length;
  await waitUntil(() => asked() === 1);
  const shows = (i) => page.waitForFunction((t) => document.getElementById('status').textContent === t, `sondeo ${i}`);
  await shows(1);
  for (let i = 2; i <= 6; i++) {
    await page.clock.runFor(399);
    await sleep(150);
    assert.equal(asked(), i - 1, `no request before 400 ms (${i})`);
    await page.clock.runFor(1);
    await waitUntil(() => asked() === i);
    await shows(i);
  }
  await page.context().close();
});

test('one status request at a time: a slow answer is not piled on', async () => {
  let release;
  server.state.status = { body: record({ message: 'lento', percent: 9 }), until: new Promise((r) => { release = r; }) };
  const page = await openPage(browser);
  await freezeClock(page);
  await page.goto(server.url('/__splash/'));
  await waitUntil(() => server.requests('/api/desktop-status').length === 1);
  await page.clock.runFor(2000);   // five ticks while the first answer is pending
  await sleep(200);
  assert.equal(server.requests('/api/desktop-status').length, 1);
  release();
  await page.waitForFunction(() => document.getElementById('status').textContent === 'lento', null, { timeout: 10000 });
  await page.clock.runFor(400);
  await waitUntil(() => server.requests('/api/desktop-status').length === 2);
  await page.context().close();
});

test('a body that is no JSON, a dropped connection or an error status do not stop the poll', async () => {
  server.state.status = (n) => {
    if (n === 0) return { body: 'esto no es JSON' };
    if (n === 1) return { drop: true };
    if (n === 2) return { status: 500, body: record({ message: 'de un 500', percent: 15 }) };
    return { body: record({ message: 'sigue', percent: 20 }) };
  };
  const page = await openPage(browser);
  // "de un 500" shows for one poll only: every text the line takes is kept,
  // so that a slow machine cannot miss it between two looks.
  await page.addInitScript(() => {
    window.__texts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const el = document.getElementById('status');
      new MutationObserver(() => window.__texts.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
    });
  });
  await page.goto(server.url('/__splash/'));
  // Generous waits: a loaded machine may be slow to see the dropped connection.
  await page.waitForFunction(() => document.getElementById('status').textContent === 'sigue', null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.__texts), ['de un 500', 'sigue']);
  assert.equal(await page.evaluate(() => document.getElementById('pct').textContent), '20%');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('waiting for the UI: loading message, sliding bar, no health check', async () => {
  server.state.status = { body: record({ message: 'Modelo listo', percent: 100, ollamaDone: true, canContinue: false }) };
  const page = await openPage(browser);
  await page.goto(server.url('/__splash/'));
  await waitUntil(() => server.requests('/api/desktop-status').length >= 3);
  const s = await readSplash(page);
  assert.deepEqual([s.status, s.pct, s.trackClass], [LOADING, '', 'track indeterminate']);
  assert.equal(server.requests('/api/health').length, 0);
  await page.context().close();
});

test('health 200: leaves to "/" with no history entry, and stops polling', async () => {
  let body = record({ message: 'Descargando', percent: 50 });
  server.state.status = () => ({ body });
  server.state.root = { status: 200, body: ROOT_PAGE, delay: 800, headers: { 'Content-Type': 'text/html; charset=utf-8' } };
  const page = await openPage(browser, { initScripts: [watchStatusLine] });
  const shown = statusLog(page);
  await page.goto(server.url('/?antes'));
  await page.goto(server.url('/__splash/'));
  await page.waitForFunction(() => document.getElementById('status').textContent === 'Descargando');
  const entries = await page.evaluate(() => history.length);
  body = done();
  // The root page is held back 800 ms: the status poll would run twice meanwhile.
  await page.waitForURL(server.url('/'));
  const rootAsked = server.requests('/')[1].at;
  assert.equal(server.requests('/api/desktop-status').filter((r) => r.at > rootAsked).length, 0, 'no status request once leaving');
  await waitUntil(() => shown.includes(OPENING));
  assert.equal(shown.at(-1), OPENING);
  assert.equal(await page.textContent('#root-page'), 'Editor en marcha');
  assert.equal(await page.evaluate(() => history.length), entries, 'the splash page was replaced, not pushed');
  assert.equal(server.requests('/api/health').length, 1);
  const health = server.requests('/api/health')[0].headers;
  assert.match(`${health['cache-control']} ${health.pragma}`, /no-cache/, 'the health check bypasses the cache');
  await page.goBack();
  assert.equal(page.url(), server.url('/?antes'));
  await page.context().close();
});

test('health 503: loading message, stays, and a later record tries again', async () => {
  server.state.status = { body: done() };
  server.state.health = { status: 503, body: { ok: false } };
  const page = await openPage(browser);
  await page.goto(server.url('/__splash/'));
  const entries = await page.evaluate(() => history.length);
  await waitUntil(() => server.requests('/api/health').length >= 1);
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, LOADING);
  await waitUntil(() => server.requests('/api/health').length >= 3, { timeout: 10000 });
  assert.equal(page.url(), server.url('/__splash/'));
  assert.equal(await page.evaluate(() => navigated), false);
  assert.equal(server.requests('/').length, 0);
  server.state.health = { status: 200, body: { ok: true } };
  await page.waitForURL(server.url('/'), { timeout: 10000 });
  assert.equal(await page.evaluate(() => history.length), entries);
  await page.context().close();
});

test('health request failing (connection dropped): loading message, stays', async () => {
  server.state.status = { body: done() };
  server.state.health = { drop: true };
  const page = await openPage(browser);
  await page.goto(server.url('/__splash/'));
  await waitUntil(() => server.requests('/api/health').length >= 2, { timeout: 10000 });
  // Each done record shows its message again until its check fails.
  await page.waitForFunction((t) => document.getElementById('status').textContent === t, LOADING);
  assert.equal(page.url(), server.url('/__splash/'));
  await page.context().close();
});

test('one health check at a time while the records keep saying done', async () => {
  server.state.status = (n) => ({ body: done({ message: `Listo ${n + 1}` }) });
  let release;
  server.state.health = { status: 200, body: { ok: true }, until: new Promise((r) => { release = r; }) };
  const page = await openPage(browser);
  await freezeClock(page);
  await page.goto(server.url('/__splash/'));
  const shows = (i) => page.waitForFunction((t) => document.getElementById('status').textContent === t, `Listo ${i}`);
  await shows(1);
  await waitUntil(() => server.requests('/api/health').length === 1);
  for (let i = 2; i <= 4; i++) {
    await page.clock.runFor(400);
    await shows(i);
  }
  assert.equal(server.requests('/api/health').length, 1, 'three more done records, no second health check');
  release();
  await page.waitForURL(server.url('/'), { timeout: 10000 });
  await page.context().close();
});

test('backend mode never touches the host API object', async () => {
  server.state.status = { body: record({ message: 'desde el backend', percent: 33 }) };
  const page = await openPage(browser, { hostStub: { define: 'now', status: { message: 'desde el host', percent: 66 } } });
  await page.goto(server.url('/__splash/'));
  await page.waitForFunction(() => document.getElementById('status').textContent === 'desde el backend');
  await sleep(500);
  assert.deepEqual(await page.evaluate(() => [window.__calls.length, window.__listeners.length]), [0, 0]);
  assert.equal((await readSplash(page)).pct, '33%');
  await page.context().close();
});
