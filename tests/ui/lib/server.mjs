// Stand-in backend: serves the front-end folder (the splash page under
// /__splash/ and any other page path), /api/desktop-status, /api/health and
// a root page, answering each API route as the test sets it.
import http from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/vnd.microsoft.icon',
};

export const ROOT_PAGE = '<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">' +
  '<title>Editor</title></head><body><p id="root-page">Editor en marcha</p></body></html>';

// An answer is { status, body, delay, until, drop, headers }: body objects go
// out as JSON, drop closes the connection without an answer, until holds the
// answer back until that promise settles. A route is an answer,
// or a function of the route's request count (0 first) that gives one.
export async function startServer(uiDir, { host = '127.0.0.1' } = {}) {
  const files = new Map();
  for (const name of readdirSync(uiDir)) {
    files.set(name, readFileSync(path.join(uiDir, name)));
  }
  const state = {
    status: { body: { phase: 'starting', message: '', percent: -1, canContinue: false, ollamaDone: false } },
    health: { status: 200, body: { ok: true } },
    root: { status: 200, body: ROOT_PAGE, headers: { 'Content-Type': 'text/html; charset=utf-8' } },
    log: [],
  };
  const counts = { status: 0, health: 0, root: 0 };

  function answer(res, route, key) {
    const a = typeof route === 'function' ? route(counts[key]++) : (counts[key]++, route);
    const send = () => {
      if (a.drop) {
        res.socket.destroy();
        return;
      }
      const isText = typeof a.body === 'string' || Buffer.isBuffer(a.body);
      const body = isText ? a.body : JSON.stringify(a.body ?? null);
      res.writeHead(a.status ?? 200, {
        'Content-Type': isText ? 'text/plain; charset=utf-8' : 'application/json',
        ...(a.headers || {}),
      });
      res.end(body);
    };
    if (a.until) a.until.then(send, send);
    else if (a.delay) setTimeout(send, a.delay);
    else send();
  }

  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://stand-in');
    const p = url.pathname;
    state.log.push({ path: p, at: Date.now(), headers: req.headers });
    if (p === '/api/desktop-status') return answer(res, state.status, 'status');
    if (p === '/api/health') return answer(res, state.health, 'health');
    if (p === '/') return answer(res, state.root, 'root');
    if (p.startsWith('/api/')) {
      res.writeHead(404).end();
      return;
    }
    const base = p.slice(p.lastIndexOf('/') + 1);
    const name = files.has(base) ? base : 'index.html';
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
      'Cache-Control': 'no-store',
    });
    res.end(files.get(name));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, host, resolve);
  });
  const port = server.address().port;
  return {
    state,
    port,
    url: (p, h = host) => `http://${h}:${port}${p}`,
    requests: (p) => state.log.filter((r) => r.path === p),
    reset() {
      state.log.length = 0;
      counts.status = counts.health = counts.root = 0;
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
