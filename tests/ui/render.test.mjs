// The technical-text rule and render, over tables of records. The page runs
// in embedded mode with a host stub whose current_status answers null (which
// render ignores), so only the records given here change the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, readSplash } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();

const LOADING = 'Cargando la aplicación...';
const OPENING = 'Abriendo la aplicación...';
const FIRST = 'Iniciando servicios...';

// Each case is a JavaScript expression, evaluated in the page.
const TECHNICAL = [
  ['"api/health"', true],
  ['"GET /api/health status 503"', true],
  ['"Sondeo: API/HEALTH fallo"', true],
  ['"get /"', true],
  ['"probe GET /api/desktop-ui"', true],
  ['"os error 10061"', true],
  ['"OS ERROR"', true],
  ['"Connection Failed"', true],
  ['"connection failed: refused"', true],
  ['"Use Entrar para continuar"', true],
  ['"USE ENTRAR"', true],
  ['"No se encontro backend.exe"', true],
  ['"BACKEND.EXE"', true],
  ['"ejecute build-backend"', true],
  ['"BUILD-BACKEND"', true],
  ['({ toString() { return "os error 2"; } })', true],
  ['"Descargando modelo qwen2.5-coder:7b... 42%"', false],
  ['"Verificando el modelo..."', false],
  ['"GET/api/health"', true], // holds "api/health"
  ['"GET/status"', false],    // no blank after GET
  ['"backendXexe"', false],   // the dot is a dot, not any character
  ['"backend exe"', false],
  ['"build backend"', false],
  ['"Connection  Failed"', false],
  ['"api health"', false],
  ['"Use Entrarr"', true],
  ['""', false],
  ['null', false],
  ['undefined', false],
  ['false', false],
  ['0', false],
  ['true', false],
  ['12345', false],
];

test('looksTechnical: each pattern, letter case ignored, and the empty values', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html', 'localhost'));
  const got = await page.evaluate((cases) => cases.map(([expr]) => looksTechnical((0, eval)(expr))), TECHNICAL);
  assert.deepEqual(got.map((v, i) => [TECHNICAL[i][0], v]), TECHNICAL);
  await page.context().close();
});

// rec: the record (a JavaScript expression); then what shows afterwards.
// nav: whether navigate_to_backend was called. From the first state each time.
const IND = 'track indeterminate';
const RENDER = [
  { name: 'missing record', rec: 'undefined', status: FIRST, pct: '', track: IND, width: '' },
  { name: 'null record', rec: 'null', status: FIRST, pct: '', track: IND, width: '' },
  { name: 'message and percent', rec: '({ message: "Descargando 42%", percent: 42 })', status: 'Descargando 42%', pct: '42%', track: 'track', width: '42%', px: '126px' },
  { name: 'empty message keeps the line; percent drives the bar', rec: '({ message: "", percent: 30 })', status: FIRST, pct: '30%', track: 'track', width: '30%', px: '90px' },
  { name: 'missing message', rec: '({ percent: 10 })', status: FIRST, pct: '10%', track: 'track', width: '10%' },
  { name: 'null message', rec: '({ message: null, percent: -1 })', status: FIRST, pct: '', track: IND, width: '' },
  { name: 'percent -1', rec: '({ message: "a", percent: -1 })', status: 'a', pct: '', track: IND, width: '', px: '120px' },
  { name: 'percent missing', rec: '({ message: "b" })', status: 'b', pct: '', track: IND, width: '' },
  { name: 'percent null', rec: '({ message: "c", percent: null })', status: 'c', pct: '', track: IND, width: '' },
  { name: 'percent the string "50"', rec: '({ message: "d", percent: "50" })', status: 'd', pct: '', track: IND, width: '' },
  { name: 'percent 0', rec: '({ message: "e", percent: 0 })', status: 'e', pct: '0%', track: 'track', width: '0%', px: '0px' },
  { name: 'percent 100', rec: '({ percent: 100 })', status: FIRST, pct: '100%', track: 'track', width: '100%', px: '300px' },
  { name: 'percent 150, not clamped', rec: '({ message: "f", percent: 150 })', status: 'f', pct: '150%', track: 'track', width: '150%', px: '450px' },
  { name: 'percent 42.5', rec: '({ percent: 42.5 })', status: FIRST, pct: '42.5%', track: 'track', width: '42.5%' },
  { name: 'waiting for the UI', rec: '({ message: "Listo", percent: 80, ollamaDone: true, canContinue: false })', status: LOADING, pct: '', track: IND, width: '' },
  { name: 'technical message', rec: '({ message: "GET /api/health status 503", percent: 5 })', status: LOADING, pct: '5%', track: 'track', width: '5%' },
  { name: 'technical backendError in capitals', rec: '({ message: "Iniciando", percent: -1, backendError: "No se encontro BACKEND.EXE" })', status: LOADING, pct: '', track: IND, width: '' },
  { name: 'backend_error read when backendError is null', rec: '({ message: "Hola", backendError: null, backend_error: "os error 5" })', status: LOADING },
  { name: 'backend_error read when backendError is missing', rec: '({ message: "Hola", backend_error: "Connection Failed" })', status: LOADING },
  { name: 'backend_error not read when backendError is present', rec: '({ message: "Hola", backendError: "", backend_error: "os error 5" })', status: 'Hola' },
  { name: 'harmless backendError', rec: '({ message: "Hola", backendError: "algo fallo" })', status: 'Hola' },
  { name: 'markup is shown as text', rec: '({ message: "<b>negrita</b>" })', status: '<b>negrita</b>', html: '&lt;b&gt;negrita&lt;/b&gt;' },
  { name: 'done and continuing: leaves', rec: '({ message: "Listo", percent: 100, ollamaDone: true, canContinue: true })', status: OPENING, pct: '100%', track: 'track', nav: true },
  { name: 'canContinue false over can_continue true', rec: '({ message: "m", ollamaDone: true, canContinue: false, can_continue: true })', status: LOADING, track: IND, nav: false },
  { name: 'canContinue null, can_continue true', rec: '({ message: "m", ollamaDone: true, canContinue: null, can_continue: true })', status: OPENING, nav: true },
  { name: 'canContinue missing, can_continue true', rec: '({ message: "m", ollamaDone: true, can_continue: true })', status: OPENING, nav: true },
  { name: 'ollamaDone false over ollama_done true', rec: '({ message: "m", percent: 7, ollamaDone: false, ollama_done: true, canContinue: true })', status: 'm', pct: '7%', nav: false },
  { name: 'ollamaDone missing, ollama_done true', rec: '({ message: "m", ollama_done: true, canContinue: true })', status: OPENING, nav: true },
  { name: 'ollamaDone null, ollama_done true, waiting', rec: '({ message: "m", percent: 3, ollamaDone: null, ollama_done: true, can_continue: false })', status: LOADING, pct: '', track: IND, nav: false },
  { name: 'snake-case keys only', rec: '({ message: "m", ollama_done: true, can_continue: true })', status: OPENING, nav: true },
  { name: 'zero, empty text count as false', rec: '({ message: "m", ollamaDone: 0, canContinue: "" , ollama_done: true, can_continue: true })', status: 'm', nav: false },
  { name: 'non-empty values count as true', rec: '({ message: "m", ollamaDone: 1, canContinue: "si" })', status: OPENING, nav: true },
  { name: 'a record that is no object', rec: '42', status: FIRST, pct: '', track: IND },
];

test('render over a table of records', async () => {
  const page = await openPage(browser, { hostStub: { define: 'now', status: null, navigate: 'pending' } });
  for (const c of RENDER) {
    await page.goto(server.url('/index.html', 'localhost'));
    await page.evaluate((expr) => render((0, eval)(expr)), c.rec);
    const s = await readSplash(page);
    const nav = await page.evaluate(() => window.__calls.filter((x) => x.name === 'navigate_to_backend').length);
    const html = await page.evaluate(() => document.getElementById('status').innerHTML);
    const want = { status: c.status, pct: c.pct ?? s.pct, track: c.track ?? s.trackClass, width: c.width ?? s.fillWidth, px: c.px ?? s.fillPx, nav: c.nav ? 1 : 0, html: c.html ?? html };
    assert.deepEqual({ status: s.status, pct: s.pct, track: s.trackClass, width: s.fillWidth, px: s.fillPx, nav, html }, want, c.name);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a sliding bar keeps the fill\'s last width underneath; the next percent shows again', async () => {
  const page = await openPage(browser, { hostStub: { define: 'now', status: null } });
  await page.goto(server.url('/index.html', 'localhost'));
  await page.evaluate(() => render({ message: 'x', percent: 60 }));
  assert.deepEqual(await readSplash(page), { status: 'x', pct: '60%', trackClass: 'track', fillWidth: '60%', fillPx: '180px' });
  await page.evaluate(() => render({ message: '', percent: -1 }));
  assert.deepEqual(await readSplash(page), { status: 'x', pct: '', trackClass: IND, fillWidth: '60%', fillPx: '120px' });
  await page.evaluate(() => render({ percent: 20 }));
  assert.deepEqual(await readSplash(page), { status: 'x', pct: '20%', trackClass: 'track', fillWidth: '20%', fillPx: '60px' });
  await page.context().close();
});

test('records rendered after the page started to leave still change the status line', async () => {
  const page = await openPage(browser, { hostStub: { define: 'now', status: null, navigate: 'pending' } });
  await page.goto(server.url('/index.html', 'localhost'));
  await page.evaluate(() => render({ message: 'Listo', ollamaDone: true, canContinue: true }));
  assert.equal((await readSplash(page)).status, OPENING);
  await page.evaluate(() => render({ message: 'Otra cosa', percent: 12 }));
  assert.deepEqual(await readSplash(page), { status: 'Otra cosa', pct: '12%', trackClass: 'track', fillWidth: '12%', fillPx: '36px' });
  await page.evaluate(() => render({ message: 'Listo', ollamaDone: true, canContinue: false }));
  assert.equal((await readSplash(page)).status, LOADING);
  await page.evaluate(() => render({ message: 'Listo', ollamaDone: true, canContinue: true }));
  const calls = await page.evaluate(() => window.__calls.filter((c) => c.name === 'navigate_to_backend').length);
  assert.equal(calls, 1, 'one navigate_to_backend while the first is outstanding');
  assert.equal(await page.evaluate(() => navigated), true);
  await page.context().close();
});

// A waiting page is told the same record again and again; redrawing it each
// time costs a repaint for nothing.
test('a record rendered again changes nothing on the page; a new one changes only what differs', async () => {
  const page = await openPage(browser, { hostStub: { define: 'now', status: null } });
  await page.goto(server.url('/index.html', 'localhost'));
  const mutations = (rec) => page.evaluate(async (r) => {
    const seen = [];
    const obs = new MutationObserver((list) => list.forEach((m) => seen.push(m.type + ':' + (m.attributeName || m.target.parentNode?.id || m.target.id))));
    obs.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    render(r);
    await Promise.resolve();
    obs.disconnect();
    return seen.concat(obs.takeRecords().map((m) => m.type)).sort();
  }, rec);
  for (const rec of [{ message: 'Descargando 42%', percent: 42 }, { message: 'a', percent: -1 }]) {
    assert.notDeepEqual(await mutations(rec), [], 'the first time');
    assert.deepEqual(await mutations(rec), [], JSON.stringify(rec));
  }
  const changed = await mutations({ message: 'a', percent: 43 });
  assert.ok(changed.length > 0 && !changed.some((m) => m.endsWith(':status')), changed.join(' '));
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
