// What every browser test file shares: the stand-in server over the filled
// front-end folder and one chromium, started once per file, every page
// closed after each test. The bindings are live: they hold their values once
// the file's `before` hook has run.
import { before, after, afterEach } from 'node:test';
import { uiDir } from './ui-dir.mjs';
import { startServer } from './server.mjs';
import { launchBrowser, closePages } from './browser.mjs';

export let server;
export let browser;

export function useSplashSuite() {
  before(async () => {
    server = await startServer(uiDir());
    browser = await launchBrowser();
  });
  afterEach(closePages);
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}
