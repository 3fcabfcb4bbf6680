// Embedded mode: the page at the host's own origin follows the status through
// window.__TESSARYN__ (current_status every 2000 ms and the "status" event)
// and leaves through navigate_to_backend. Timers run on playwright's clock.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, readSplash } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();
beforeEach(() => server.reset());

const LOADING = 'Cargando la aplicación...';
const OPENING = 'Abriendo la aplicación...';
const FIRST = 'Iniciando servicios...';
const DONE = { phase: 'ready', message: 'Listo', percent: 100, backendUrl: 'http://127.0.0.1:7860/', canContinue: true, ollamaDone: true };

async function embedded(hostStub) {
  const page = await openPage(browser, { hostStub });
  // Time stands still from before the load; only runFor moves it.
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(server.url('/index.html', 'localhost'));
  return page;
}
const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n), name);
const count = async (page, name) => (await calls(page, name)).length;
const status = (page) => page.evaluate(() => document.getElementById('status').textContent);
const emit = (page, payload) => page.evaluate((p) => window.__emit('status', p), payload);

test('with the object at load: current_status at once and every 2000 ms, "status" subscribed', async () => {
  const page = await embedded({ define: 'now', status: { phase: 'ollama', message: 'Verificando el modelo...', percent: -1, canContinue: false, ollamaDone: false } });
  assert.equal(await count(page, 'current_status'), 1);
  assert.deepEqual((await calls(page, 'current_status'))[0].args ?? {}, {});
  assert.deepEqual(await page.evaluate(() => window.__listeners.map((l) => l.name)), ['status']);
  assert.equal(await status(page), 'Verificando el modelo...');
  await page.clock.runFor(1990);
  assert.equal(await count(page, 'current_status'), 1);
  await page.clock.runFor(20);
  assert.equal(await count(page, 'current_status'), 2);
  await page.clock.runFor(4000);
  assert.equal(await count(page, 'current_status'), 4);
  assert.equal(await page.evaluate(() => window.__listeners.length), 1, 'subscribed once');
  assert.equal(server.requests('/api/desktop-status').length + server.requests('/api/health').length, 0, 'no backend requests');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('each "status" event is rendered at once', async () => {
  const page = await embedded({ define: 'now', status: null });
  await emit(page, { phase: 'pull', message: 'Descargando modelo 10%', percent: 10, canContinue: false, ollamaDone: false });
  let s = await readSplash(page);
  assert.deepEqual([s.status, s.pct, s.trackClass, s.fillWidth], ['Descargando modelo 10%', '10%', 'track', '10%']);
  await emit(page, { phase: 'pull', message: 'Descargando modelo 64%', percent: 64, canContinue: false, ollamaDone: false });
  s = await readSplash(page);
  assert.deepEqual([s.status, s.pct, s.fillWidth], ['Descargando modelo 64%', '64%', '64%']);
  await emit(page, null);
  assert.equal(await status(page), 'Descargando modelo 64%', 'an event without a record changes nothing');
  await page.context().close();
});

test('enterApp, command resolved: one navigate_to_backend, "Abriendo...", polling idles', async () => {
  const page = await embedded({ define: 'now', status: { ...DONE, ollamaDone: false, canContinue: false, message: 'Esperando' } });
  assert.equal(await count(page, 'current_status'), 1);
  await emit(page, DONE);
  assert.equal(await status(page), OPENING);
  const nav = await calls(page, 'navigate_to_backend');
  assert.equal(nav.length, 1);
  assert.deepEqual(nav[0].args ?? {}, {}, 'called without arguments');
  assert.equal(await page.evaluate(() => navigated), true);
  await emit(page, DONE);
  await page.clock.runFor(6000);
  assert.equal(await count(page, 'navigate_to_backend'), 1, 'no second call while leaving');
  assert.equal(await count(page, 'current_status'), 1, 'current_status idles once leaving');
  await emit(page, { message: 'Otra cosa', percent: 5, ollamaDone: false, canContinue: false });
  assert.equal(await status(page), 'Otra cosa', 'later records still change the status line');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('enterApp, command resolved but the page still here after 10 s: the next record tries again', async () => {
  const page = await embedded({ define: 'now', status: null });
  await emit(page, DONE);
  await page.clock.runFor(9900);
  assert.equal(await status(page), OPENING);
  await page.clock.runFor(200);
  assert.equal(await status(page), LOADING);
  assert.equal(await page.evaluate(() => navigated), false);
  await emit(page, DONE);
  assert.equal(await count(page, 'navigate_to_backend'), 2);
  await page.context().close();
});

test('enterApp, command rejected: loading message, and the next record tries again', async () => {
  const page = await embedded({ define: 'now', status: null, navigate: 'reject' });
  await emit(page, DONE);
  await page.clock.runFor(10);
  assert.equal(await status(page), LOADING);
  assert.equal(await page.evaluate(() => navigated), false);
  await emit(page, DONE);
  await page.clock.runFor(10);
  assert.equal(await count(page, 'navigate_to_backend'), 2);
  assert.equal(await status(page), LOADING);
  // The next 2000 ms poll brings a done record too: a third try.
  await page.evaluate((d) => { window.__stub.status = d; }, DONE);
  await page.clock.runFor(2000);
  assert.equal(await count(page, 'navigate_to_backend'), 3);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('enterApp, command never answering: given up after 10 s, then tried again', async () => {
  const page = await embedded({ define: 'now', status: null, navigate: 'pending' });
  await emit(page, DONE);
  await page.clock.runFor(5000);
  assert.equal(await status(page), OPENING);
  await emit(page, DONE);
  assert.equal(await count(page, 'navigate_to_backend'), 1);
  assert.equal(await status(page), 'Listo');
  await page.clock.runFor(5100);
  assert.equal(await status(page), LOADING);
  await emit(page, DONE);
  assert.equal(await count(page, 'navigate_to_backend'), 2);
  await page.context().close();
});

test('enterApp without the API object: loading message, not leaving', async () => {
  const page = await embedded(undefined);
  await page.evaluate((d) => render(d), DONE);
  assert.equal(await status(page), LOADING);
  assert.equal(await page.evaluate(() => navigated), false);
  await page.evaluate((d) => render(d), DONE);
  assert.equal(await status(page), LOADING);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('enterApp when the command part is gone: loading message', async () => {
  const page = await embedded({ define: 'now', status: null });
  await page.evaluate(() => { delete window.__TESSARYN__.command; });
  await emit(page, DONE);
  assert.equal(await status(page), LOADING);
  assert.equal(await page.evaluate(() => navigated), false);
  await page.context().close();
});

test('the object arriving at 3 s is taken at the next 100 ms retry', async () => {
  const page = await embedded({ define: 'later', status: { message: 'Verificando el modelo...', percent: -1 } });
  await page.clock.runFor(3000);
  assert.equal(await status(page), FIRST);
  await page.evaluate(() => { window.__TESSARYN__ = window.__makeTessaryn(); });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'current_status'), 1);
  assert.equal(await page.evaluate(() => window.__listeners.length), 1);
  assert.equal(await status(page), 'Verificando el modelo...');
  await page.clock.runFor(2000);
  assert.equal(await count(page, 'current_status'), 2);
  await page.clock.runFor(3000);
  assert.equal(await page.evaluate(() => window.__listeners.length), 1, 'retries ended once taken');
  await page.context().close();
});

test('the last retry is the 51st, at 5.1 s', async () => {
  const page = await embedded({ define: 'later', status: { message: 'tomado', percent: -1 } });
  await page.clock.runFor(5050);
  await page.evaluate(() => { window.__TESSARYN__ = window.__makeTessaryn(); });
  await page.clock.runFor(60);
  assert.equal(await count(page, 'current_status'), 1);
  assert.equal(await status(page), 'tomado');
  await page.context().close();
});

test('the object arriving after 5.1 s is never used', async () => {
  const page = await embedded({ define: 'later', status: { message: 'tarde', percent: -1 } });
  await page.clock.runFor(5150);
  await page.evaluate(() => { window.__TESSARYN__ = window.__makeTessaryn(); });
  await page.clock.runFor(10000);
  assert.equal(await count(page, 'current_status'), 0);
  assert.equal(await page.evaluate(() => window.__listeners.length), 0);
  assert.equal(await status(page), FIRST);
  assert.equal(await page.evaluate(() => document.getElementById('track').className), 'track indeterminate');
  await page.context().close();
});

test('an object without its event part is not taken until the part is there', async () => {
  const page = await embedded({ define: 'now', parts: { command: true, event: false }, status: { message: 'con eventos', percent: 1 } });
  await page.clock.runFor(1000);
  assert.equal(await count(page, 'current_status'), 0);
  await page.evaluate(() => { window.__TESSARYN__.event = window.__makeTessaryn().event; });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'current_status'), 1);
  assert.equal(await status(page), 'con eventos');
  await page.context().close();
});

test('a rejected or throwing current_status and a refused subscription are dropped', async () => {
  const page = await embedded({ define: 'later', status: 'reject' });
  await page.evaluate(() => {
    window.__stub.listen = 'reject';
    window.__TESSARYN__ = window.__makeTessaryn();
  });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'current_status'), 1);
  await page.evaluate(() => { window.__stub.status = 'throw'; });
  await page.clock.runFor(2000);
  assert.equal(await count(page, 'current_status'), 2);
  await page.evaluate(() => { window.__stub.status = { message: 'otra vez bien', percent: 50 }; });
  await page.clock.runFor(2000);
  assert.equal(await status(page), 'otra vez bien');
  assert.equal(await status(page), 'otra vez bien');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a current_status that never answers does not stop the poll for good', async () => {
  const page = await embedded({ define: 'later', status: null });
  await page.evaluate(() => {
    const api = window.__makeTessaryn();
    const invoke = api.command.invoke;
    let first = true;
    api.command.invoke = (name, args) => {
      if (name === 'current_status' && first) {
        first = false;
        window.__calls.push({ name, args });
        return new Promise(() => {});
      }
      return invoke(name, args);
    };
    window.__stub.status = { message: 'de nuevo', percent: 2 };
    window.__TESSARYN__ = api;
  });
  await page.clock.runFor(100);
  assert.equal(await count(page, 'current_status'), 1);
  await page.clock.runFor(6000);
  assert.equal(await count(page, 'current_status'), 1, 'one call at a time');
  await page.clock.runFor(6000);
  assert.ok(await count(page, 'current_status') >= 2);
  assert.equal(await status(page), 'de nuevo');
  await page.context().close();
});
