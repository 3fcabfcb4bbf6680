// Mode detection: backend mode exactly on host 127.0.0.1 at "/__splash" or
// below "/__splash/"; embedded mode everywhere else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { uiDir } from './lib/ui-dir.mjs';
import { startServer } from './lib/server.mjs';
import { openPage, waitUntil, sleep } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();
let other;   // the same stand-in on 127.0.0.2, when the loopback range lets it bind
before(async () => {
  other = await startServer(uiDir(), { host: '127.0.0.2' }).catch(() => null);
});
after(async () => {
  await other?.close();
});

const CASES = [
  ['127.0.0.1', '/__splash', true],
  ['127.0.0.1', '/__splash/', true],
  ['127.0.0.1', '/__splash/x', true],
  ['127.0.0.1', '/__splash/index.html', true],
  ['127.0.0.1', '/__splash/a/b?c=1#d', true],
  ['127.0.0.1', '/__splashx', false],
  ['127.0.0.1', '/__splash.html', false],
  ['127.0.0.1', '/__SPLASH/', false],
  ['127.0.0.1', '/x/__splash/', false],
  ['127.0.0.1', '/index.html', false],
  ['localhost', '/__splash/', false],
  ['localhost', '/__splash', false],
  ['localhost', '/index.html', false],
  ['127.0.0.2', '/__splash/', false],
];

for (const [host, p, backend] of CASES) {
  test(`${host}${p}: ${backend ? 'backend' : 'embedded'} mode`, async (t) => {
    if (host === '127.0.0.2' && !other) {
      t.skip('cannot bind 127.0.0.2');
      return;
    }
    const srv = host === '127.0.0.2' ? other : server;
    srv.reset();
    const page = await openPage(browser, { hostStub: { define: 'now', status: { message: 'desde el host', percent: 25 } } });
    await page.goto(srv.url(p, host));
    assert.equal(await page.evaluate(() => onBackendSplash), backend);
    if (backend) {
      await waitUntil(() => srv.requests('/api/desktop-status').length >= 1);
      assert.equal(await page.evaluate(() => window.__calls.length), 0);
    } else {
      await page.waitForFunction(() => document.getElementById('status').textContent === 'desde el host');
      await sleep(450);
      assert.equal(srv.requests('/api/desktop-status').length, 0, 'embedded mode asks no backend');
      assert.ok(await page.evaluate(() => window.__calls.some((c) => c.name === 'current_status')));
    }
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
}
