// Picture choice: the draw, the stored index and the rule that
// never shows the same picture twice in a row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();

// Before the page's script: Math.random gives the draw named in the query
// (?draw=k for pick k of 5), and ?store= sets the stored entry (absent: leave it).
function seed() {
  const q = new URLSearchParams(location.search);
  if (q.has('draw')) {
    const k = Number(q.get('draw'));
    Math.random = () => (k + 0.5) / 5;
  }
  if (q.has('store')) localStorage.setItem('tessaryn-splash-frame', q.get('store'));
  if (q.has('clear')) localStorage.removeItem('tessaryn-splash-frame');
}

async function shown(page, query) {
  await page.goto(server.url(`/index.html?${query}`, 'localhost'));
  return page.evaluate(() => {
    const img = document.getElementById('splash-art');
    return { src: img.getAttribute('src'), stored: localStorage.getItem('tessaryn-splash-frame') };
  });
}

// stored: the entry before load (null: none); draw: the random pick; shows: the index shown.
const CASES = [
  { stored: null, draw: 0, shows: 1 },   // first start: a missing entry counts as 0
  { stored: null, draw: 1, shows: 1 },
  { stored: null, draw: 4, shows: 4 },
  { stored: '4', draw: 4, shows: 0 },    // wraps round
  { stored: '4', draw: 3, shows: 3 },
  { stored: '2', draw: 2, shows: 3 },
  { stored: '2', draw: 0, shows: 0 },
  { stored: '0', draw: 0, shows: 1 },
  { stored: '', draw: 0, shows: 1 },     // empty text converts to 0
  { stored: ' 3 ', draw: 3, shows: 4 },  // the script's numeric conversion trims blanks
  { stored: '3.0', draw: 3, shows: 4 },
  { stored: 'abc', draw: 0, shows: 0 },  // no number: never equals a draw
  { stored: 'abc', draw: 4, shows: 4 },
  { stored: 'NaN', draw: 2, shows: 2 },
  { stored: '1x', draw: 1, shows: 1 },
  { stored: '7', draw: 2, shows: 2 },    // a number that is no index
  { stored: '-1', draw: 4, shows: 4 },
];

test('the picture shown and stored for each stored entry and draw', async () => {
  const page = await openPage(browser, { initScripts: [seed] });
  for (const c of CASES) {
    const query = `draw=${c.draw}&` + (c.stored === null ? 'clear=1' : `store=${encodeURIComponent(c.stored)}`);
    const got = await shown(page, query);
    assert.deepEqual(got, { src: `load${c.shows}.png`, stored: String(c.shows) }, JSON.stringify(c));
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('a stored entry that is no number never changes the draw', async () => {
  const page = await openPage(browser, { initScripts: [seed] });
  for (const stored of ['abc', 'NaN', '1x', 'undefined', '[]', '{}', 'Infinity']) {
    for (let draw = 0; draw < 5; draw++) {
      const got = await shown(page, `draw=${draw}&store=${encodeURIComponent(stored)}`);
      assert.equal(got.src, `load${draw}.png`, `${stored} / ${draw}`);
    }
  }
  await page.context().close();
});

test('the entry is kept from one start to the next, so a repeated draw moves on', async () => {
  const page = await openPage(browser, { initScripts: [seed] });
  const seen = [];
  for (let i = 0; i < 6; i++) seen.push((await shown(page, 'draw=2')).src);
  // Nothing stored: 2; then 2 is stored, so every further draw of 2 gives 3,
  // and with 3 stored a draw of 2 gives 2 again.
  assert.deepEqual(seen, ['load2.png', 'load3.png', 'load2.png', 'load3.png', 'load2.png', 'load3.png']);
  await page.context().close();
});

test('with the real Math.random every picture turns up and none twice in a row', async () => {
  const page = await openPage(browser);
  const seen = [];
  for (let i = 0; i < 60; i++) {
    await page.goto(server.url('/index.html', 'localhost'));
    seen.push(await page.evaluate(() => document.getElementById('splash-art').getAttribute('src')));
  }
  for (let i = 1; i < seen.length; i++) assert.notEqual(seen[i], seen[i - 1]);
  assert.equal(new Set(seen).size, 5, seen.join(' '));
  await page.context().close();
});

test('backend mode chooses the same way, from its own storage', async () => {
  const page = await openPage(browser, { initScripts: [seed] });
  await page.goto(server.url('/__splash/?draw=0&clear=1'));
  const got = await page.evaluate(() => ({
    src: document.getElementById('splash-art').getAttribute('src'),
    loaded: document.getElementById('splash-art').complete,
    stored: localStorage.getItem('tessaryn-splash-frame'),
  }));
  assert.equal(got.src, 'load1.png');
  assert.equal(got.stored, '1');
  await page.waitForFunction(() => document.getElementById('splash-art').naturalWidth === 800);
  await page.context().close();
});
