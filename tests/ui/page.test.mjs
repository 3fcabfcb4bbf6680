// The splash page as a document: its files, head, body, styles, theme and
// accent, and a screenshot of each mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { uiDir, repoRoot } from './lib/ui-dir.mjs';
import { openPage, readSplash, waitUntil, artifactsDir } from './lib/browser.mjs';
import { server, browser, useSplashSuite } from './lib/suite.mjs';

useSplashSuite();

const FRAMES = '["load0.png","load1.png","load2.png","load3.png","load4.png"]';
const read = (name) => readFileSync(path.join(uiDir(), name));

function fill(template) {
  return template
    .replaceAll('{{PRODUCT_NAME}}', 'Tessaryn')
    .replace('{{SPLASH_SUBTITLE}}', 'Preparando el editor\u2026')
    .replace('{{PUBLISHER}}', 'Quendal Works')
    .replace('{{SPLASH_FRAMES}}', FRAMES);
}

function count(text, part) {
  return text.split(part).length - 1;
}

test('template: UTF-8 without BOM, CR LF line ends, placeholders in their places', () => {
  const bytes = readFileSync(path.join(repoRoot, 'ui/splash.template.html'));
  assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.equal(count(text, '\n'), count(text, '\r\n'), 'every line ends with CR LF');
  assert.ok(text.endsWith('\r\n'));
  assert.equal(count(text, '{{PRODUCT_NAME}}'), 2);
  assert.equal(count(text, '{{SPLASH_SUBTITLE}}'), 1);
  assert.equal(count(text, '{{PUBLISHER}}'), 1);
  assert.equal(count(text, '{{SPLASH_FRAMES}}'), 1);
  assert.match(text, /<title>\{\{PRODUCT_NAME\}\}<\/title>/);
  assert.match(text, /alt="\{\{PRODUCT_NAME\}\}"/);
  assert.match(text, /<div class="sub">\{\{SPLASH_SUBTITLE\}\}<\/div>/);
  assert.match(text, /<div class="foot">\{\{PUBLISHER\}\}<\/div>/);
  assert.match(text, /= \{\{SPLASH_FRAMES\}\};/);
  assert.match(text, /^<!--[^]*template[^]*index\.html[^]*?-->/, 'opens with the maintainers\' comment');
});

test('theme sheet: CR LF line ends, no BOM', () => {
  const text = readFileSync(path.join(repoRoot, 'ui/vxq-theme.css'), 'utf8');
  assert.ok(!text.startsWith('\ufeff'));
  assert.equal(count(text, '\n'), count(text, '\r\n'));
  assert.match(text, /^\/\*[^]*link[^]*--vxq-accent[^]*\*\//, 'header comment says how a tool uses it');
});

test('index.html is the template with the placeholders filled, nothing else changed', () => {
  const template = read('splash.template.html').toString('utf8');
  const index = read('index.html').toString('utf8');
  assert.equal(index.replaceAll('\r\n', '\n'), fill(template).replaceAll('\r\n', '\n'));
  assert.ok(!/\{\{[A-Z_]+\}\}/.test(index));
});

test('index.html keeps the template\'s CR LF line ends, byte for byte', () => {
  assert.equal(read('index.html').toString('utf8'), fill(read('splash.template.html').toString('utf8')));
});

test('accent sheet as the build step writes it', () => {
  const text = read('accent.css').toString('utf8');
  assert.match(text, /:root \{ --vxq-accent: #8FBF3A; \}/);
});

test('head: language, charset, viewport, title, links in order, inline style, no script file', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const head = await page.evaluate(() => ({
    compat: document.compatMode,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name="viewport"]').content,
    title: document.title,
    firstNode: document.firstChild.nodeType,
    order: [...document.head.children].map((e) => e.tagName === 'LINK'
      ? `link ${e.rel} ${e.getAttribute('href')} ${e.getAttribute('type') || ''}`.trim()
      : e.tagName.toLowerCase()),
    scripts: [...document.scripts].map((s) => s.src),
  }));
  assert.equal(head.compat, 'CSS1Compat', 'the comment before the doctype keeps standards mode');
  assert.equal(head.firstNode, Node_COMMENT);
  assert.equal(head.lang, 'es');
  assert.equal(head.charset, 'UTF-8');
  assert.equal(head.viewport, 'width=device-width, initial-scale=1.0');
  assert.equal(head.title, 'Tessaryn');
  assert.deepEqual(head.order.filter((e) => e !== 'meta'), [
    'title',
    'link icon favicon.ico image/x-icon',
    'link stylesheet vxq-theme.css',
    'link stylesheet accent.css',
    'style',
  ]);
  assert.deepEqual(head.scripts, [''], 'one inline script, no script file');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
const Node_COMMENT = 8;

test('body: elements in order with ids, classes and first texts; the picture loads', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  await page.waitForFunction(() => document.getElementById('splash-art').complete);
  const body = await page.evaluate(() => [...document.body.children].map((e) => ({
    tag: e.tagName.toLowerCase(),
    id: e.id,
    cls: e.className,
    text: e.tagName === 'SCRIPT' ? '' : e.textContent,
    kids: [...e.children].map((k) => `${k.id}.${k.className}`),
  })));
  assert.deepEqual(body, [
    { tag: 'img', id: 'splash-art', cls: 'splash-logo', text: '', kids: [] },
    { tag: 'div', id: '', cls: 'sub', text: 'Preparando el editor\u2026', kids: [] },
    { tag: 'div', id: 'track', cls: 'track indeterminate', text: '', kids: ['fill.fill'] },
    { tag: 'div', id: 'pct', cls: 'pct', text: '', kids: [] },
    { tag: 'div', id: 'status', cls: 'status', text: 'Iniciando servicios...', kids: [] },
    { tag: 'div', id: '', cls: 'foot', text: 'Quendal Works', kids: [] },
    { tag: 'script', id: '', cls: '', text: '', kids: [] },
  ]);
  const img = await page.evaluate(() => {
    const i = document.getElementById('splash-art');
    return { alt: i.alt, src: i.getAttribute('src'), w: i.naturalWidth, h: i.naturalHeight };
  });
  assert.equal(img.alt, 'Tessaryn');
  assert.match(img.src, /^load[0-4]\.png$/);
  assert.deepEqual([img.w, img.h], [800, 800]);
  const icon = await page.request.get(server.url('/favicon.ico'));
  assert.equal(icon.status(), 200);
  assert.deepEqual([...(await icon.body()).subarray(0, 6)], [0, 0, 1, 0, 6, 0], 'an icon file of six images');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('page styles as the page sets them', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const st = await page.evaluate(() => {
    const cs = (sel, pseudo) => getComputedStyle(document.querySelector(sel), pseudo);
    const pick = (sel, props) => Object.fromEntries(props.map((p) => [p, cs(sel).getPropertyValue(p)]));
    return {
      any: pick('.sub', ['box-sizing', 'margin-top', 'padding-left']),
      html: getComputedStyle(document.documentElement).height,
      body: pick('body', ['font-family', 'background-color', 'color', 'display', 'flex-direction',
        'align-items', 'justify-content', 'text-align', 'row-gap', 'padding-top', 'height']),
      logo: pick('.splash-logo', ['height', 'max-width', 'object-fit', 'display', 'border-top-left-radius']),
      sub: pick('.sub', ['color', 'font-size', 'max-width', 'line-height']),
      track: pick('.track', ['width', 'height', 'border-top-left-radius', 'overflow-x', 'background-color', 'position']),
      fill: pick('.fill', ['height', 'border-top-left-radius', 'background-color', 'transition-property',
        'transition-duration', 'transition-timing-function', 'position', 'animation-name',
        'animation-duration', 'animation-iteration-count', 'animation-timing-function', 'width']),
      status: pick('.status', ['color', 'font-size', 'min-height', 'max-width']),
      pct: pick('.pct', ['color', 'font-weight', 'font-size', 'min-height']),
      foot: pick('.foot', ['position', 'bottom', 'color', 'font-size']),
      accent: getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
      inner: [innerWidth, innerHeight],
    };
  });
  assert.deepEqual(st.any, { 'box-sizing': 'border-box', 'margin-top': '0px', 'padding-left': '0px' });
  assert.equal(st.html, '900px');
  assert.deepEqual(st.body, {
    'font-family': '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif',
    'background-color': 'rgb(111, 188, 232)',
    color: 'rgb(22, 50, 74)',
    display: 'flex',
    'flex-direction': 'column',
    'align-items': 'center',
    'justify-content': 'center',
    'text-align': 'center',
    'row-gap': '16px',
    'padding-top': '24px',
    height: '900px',
  });
  // min(420px, 58vh) at 900 px high is 420px; min(460px, 86vw) at 1440 wide is 460px.
  assert.deepEqual(st.logo, { height: '420px', 'max-width': '460px', 'object-fit': 'contain', display: 'block', 'border-top-left-radius': '28px' });
  assert.deepEqual(st.sub, { color: 'rgb(26, 82, 112)', 'font-size': '14px', 'max-width': '460px', 'line-height': '21px' });
  assert.deepEqual(st.track, {
    width: '300px', height: '8px', 'border-top-left-radius': '8px', 'overflow-x': 'hidden',
    'background-color': 'rgba(22, 50, 74, 0.15)', position: 'relative',
  });
  assert.deepEqual(st.fill, {
    height: '8px', 'border-top-left-radius': '8px', 'background-color': 'rgb(143, 191, 58)',
    'transition-property': 'width', 'transition-duration': '0.4s', 'transition-timing-function': 'ease',
    position: 'absolute', 'animation-name': 'slide', 'animation-duration': '1.2s',
    'animation-iteration-count': 'infinite', 'animation-timing-function': 'ease-in-out',
    width: '120px',
  });
  assert.deepEqual(st.status, { color: 'rgb(22, 50, 74)', 'font-size': '13px', 'min-height': '18px', 'max-width': '460px' });
  assert.deepEqual(st.pct, { color: 'rgb(62, 122, 18)', 'font-weight': '700', 'font-size': '13px', 'min-height': '16px' });
  assert.deepEqual(st.foot, { position: 'absolute', bottom: '18px', color: 'rgb(26, 82, 112)', 'font-size': '11px' });
  assert.equal(st.accent, '#8FBF3A');
  await page.context().close();
});

test('the slide animation runs from left -40% to left 100% of the track', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const frames = await page.evaluate(() => {
    const a = document.getElementById('fill').getAnimations().find((x) => x.animationName === 'slide');
    return a.effect.getKeyframes().map((k) => [k.offset, k.left]);
  });
  assert.deepEqual(frames, [[0, '-40%'], [1, '100%']]);
  await page.context().close();
});

test('the progress fill is #8FBF3A: the accent sheet wins over the theme\'s green', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const colours = await page.evaluate(() => {
    const fill = document.getElementById('fill');
    const before = getComputedStyle(fill).backgroundColor;
    document.querySelector('link[href="accent.css"]').disabled = true;
    const themeOnly = getComputedStyle(fill).backgroundColor;
    return { before, themeOnly };
  });
  assert.equal(colours.before, 'rgb(143, 191, 58)');
  assert.equal(colours.themeOnly, 'rgb(0, 213, 58)', 'without the accent sheet the theme\'s --vxq-dorado shows');
  await page.context().close();
});

test('theme sheet: every custom property of the theme', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const props = await page.evaluate(() => {
    document.querySelector('link[href="accent.css"]').disabled = true;
    const cs = getComputedStyle(document.documentElement);
    const names = ['--vxq-azul-oscuro', '--vxq-azul', '--vxq-celeste', '--vxq-rojo', '--vxq-dorado',
      '--vxq-verde', '--vxq-verde-brillante', '--vxq-gradient', '--vxq-accent', '--vxq-accent-strong',
      '--bg-base', '--bg-card', '--bg-hover', '--text-main', '--text-muted', '--border', '--primary',
      '--primary-h', '--success', '--warning', '--danger', '--radius', '--shadow-sm', '--shadow-md'];
    return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
  });
  assert.deepEqual(props, {
    '--vxq-azul-oscuro': '#002558',
    '--vxq-azul': '#3A89DA',
    '--vxq-celeste': '#3A89DA',
    '--vxq-rojo': '#3A89DA',
    '--vxq-dorado': '#00D53A',
    '--vxq-verde': '#00D53A',
    '--vxq-verde-brillante': '#00D53A',
    '--vxq-gradient': 'linear-gradient(126.54deg, rgb(0, 215, 0) -3.03%, rgb(0, 86, 202) 56.75%)',
    '--vxq-accent': '#00D53A',
    '--vxq-accent-strong': '#3A89DA',
    '--bg-base': '#F7F8FA',
    '--bg-card': '#FFFFFF',
    '--bg-hover': '#EEF2F8',
    '--text-main': '#1A2340',
    '--text-muted': '#6B7A99',
    '--border': '#D6DFF0',
    '--primary': '#002558',
    '--primary-h': '#3A89DA',
    '--success': '#00D53A',
    '--warning': '#3A89DA',
    '--danger': '#dc2626',
    '--radius': '10px',
    '--shadow-sm': '0 1px 3px rgba(0,37,88,0.08)',
    '--shadow-md': '0 4px 12px rgba(0,37,88,0.10)',
  });
  await page.context().close();
});

test('theme sheet: its four classes', async () => {
  const page = await openPage(browser);
  await page.goto(server.url('/index.html'));
  const GRADIENT = 'linear-gradient(126.54deg, rgb(0, 215, 0) -3.03%, rgb(0, 86, 202) 56.75%)';
  const got = await page.evaluate(() => {
    let row = 0;
    const add = (cls, tag = 'div') => {
      const e = document.createElement(tag);
      e.style.top = `${40 * row++}px`;
      e.className = cls;
      e.textContent = 'x';
      e.style.position = 'fixed';
      e.style.left = '0';
      document.body.append(e);
      return e;
    };
    const pick = (e, props, pseudo) => Object.fromEntries(props.map((p) => [p, getComputedStyle(e, pseudo).getPropertyValue(p)]));
    return {
      top: pick(add('vxq-tricolor-top'), ['border-top-width', 'border-top-style', 'border-top-color', 'border-image-source', 'border-image-slice', 'border-bottom-width']),
      bottom: pick(add('vxq-tricolor-bottom'), ['border-bottom-width', 'border-bottom-style', 'border-bottom-color', 'border-image-source', 'border-image-slice', 'border-top-width']),
      btn: pick(add('vxq-btn-primary', 'button'), ['background-image', 'color', 'border-top-width', 'border-left-width',
        'border-bottom-width', 'border-bottom-style', 'border-bottom-color', 'border-top-left-radius', 'font-weight', 'cursor']),
      under: pick(add('vxq-underline'), ['content', 'display', 'width', 'height', 'margin-top', 'margin-left',
        'margin-bottom', 'border-top-left-radius', 'background-image'], '::after'),
    };
  });
  assert.deepEqual(got.top, {
    'border-top-width': '3px', 'border-top-style': 'solid', 'border-top-color': 'rgba(0, 0, 0, 0)',
    'border-image-source': GRADIENT, 'border-image-slice': '1', 'border-bottom-width': '0px',
  });
  assert.deepEqual(got.bottom, {
    'border-bottom-width': '3px', 'border-bottom-style': 'solid', 'border-bottom-color': 'rgba(0, 0, 0, 0)',
    'border-image-source': GRADIENT, 'border-image-slice': '1', 'border-top-width': '0px',
  });
  assert.deepEqual(got.btn, {
    'background-image': GRADIENT, color: 'rgb(255, 255, 255)', 'border-top-width': '0px', 'border-left-width': '0px',
    'border-bottom-width': '2px', 'border-bottom-style': 'solid', 'border-bottom-color': 'rgb(0, 37, 88)',
    'border-top-left-radius': '10px', 'font-weight': '700', cursor: 'pointer',
  });
  // The ::after block is centred by auto side margins, which computed style reports in pixels.
  assert.equal(got.under.content, '""');
  assert.equal(got.under.display, 'block');
  assert.equal(got.under.width, '64px');
  assert.equal(got.under.height, '4px');
  assert.equal(got.under['margin-top'], '10px');
  assert.equal(got.under['margin-bottom'], '0px');
  assert.equal(got.under['border-top-left-radius'], '4px');
  assert.equal(got.under['background-image'], GRADIENT);
  await page.hover('button.vxq-btn-primary');
  const hovered = await page.evaluate(() => {
    const cs = getComputedStyle(document.querySelector('button.vxq-btn-primary'));
    return [cs.filter, cs.transform];
  });
  assert.deepEqual(hovered, ['brightness(1.05)', 'matrix(1, 0, 0, 1, 0, -1)']);
  await page.context().close();
});

test('screenshots: an embedded page and a backend page with a percent', async () => {
  const emb = await openPage(browser, { hostStub: { define: 'now', status: { message: 'Verificando el modelo...', percent: -1 } } });
  await emb.goto(server.url('/index.html', 'localhost'));
  await emb.waitForFunction(() => document.getElementById('splash-art').complete &&
    document.getElementById('status').textContent === 'Verificando el modelo...');
  await emb.screenshot({ path: path.join(artifactsDir, 'embedded.png') });
  await emb.context().close();

  server.state.status = { body: { phase: 'pulling', message: 'Descargando modelo qwen2.5-coder:7b... 42%', percent: 42, canContinue: false, ollamaDone: false } };
  const back = await openPage(browser);
  await back.goto(server.url('/__splash/'));
  await back.waitForFunction(() => document.getElementById('pct').textContent === '42%' &&
    document.getElementById('splash-art').complete);
  const s = await waitUntil(async () => {
    const r = await readSplash(back);
    return r.fillPx === '126px' && r;
  });
  assert.equal(s.trackClass, 'track');
  await back.waitForTimeout(500);
  await back.screenshot({ path: path.join(artifactsDir, 'backend.png') });
  await back.context().close();
});
