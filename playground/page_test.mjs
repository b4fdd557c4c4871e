// The page in Debian's Chromium, driven by playwright-core and served
// over loopback by this test: typed source formatted as kiv fmt formats it,
// --aligned, warnings that move the cursor, the address that brings the
// source back, and no script error. Skips, saying why, where Chromium
// cannot start.
// usage: KIV_PROGRAM=build/release/kiv/kiv node --test playground/page_test.mjs
//        (KIV_PLAYGROUND: the built page, build/playground by default;
//         KIV_SCREENSHOT: where to save a picture of the page)
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const kiv = process.env.KIV_PROGRAM ?? join(root, 'build/release/kiv/kiv');
const site = resolve(process.env.KIV_PLAYGROUND ?? join(root, 'build/playground'));
const chromium = process.env.KIV_CHROMIUM ?? '/usr/bin/chromium';
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

// kiv under English, as a CI job with no locale asks for it.
const english = { ...process.env, LANG: 'C.UTF-8', LANGUAGE: 'en' };

function kivFmt(text, ...options) {
  return kivFmtUnder(process.env, text, ...options);
}

function kivFmtUnder(env, text, ...options) {
  const run = spawnSync(kiv, ['fmt', ...options, '-'], { input: text, encoding: 'utf8', env });
  assert.equal(run.error, undefined);
  const warnings = run.stderr
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.replace(/^-:(\d+:\d+): (avertissement|warning): /, '$1 '));
  return { text: run.stdout, warnings };
}

let server;
let browser;
let skip = false;
const errors = [];

before(async () => {
  let playwright;
  try {
    playwright = await import('playwright-core');
  } catch {
    skip = 'playwright-core is not installed (npm ci in playground/)';
    return;
  }
  if (!existsSync(chromium)) {
    skip = `no Chromium at ${chromium}`;
    return;
  }
  server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(site, path === '/' ? 'index.html' : path);
    if (!file.startsWith(site + '/') || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  try {
    browser = await playwright.chromium.launch({
      executablePath: chromium,
      args: ['--no-sandbox'],
      timeout: 30000,
    });
  } catch (e) {
    skip = `Chromium does not start here: ${e.message.split('\n')[0]}`;
  }
});

after(async () => {
  await browser?.close();
  server?.close();
});

async function open(url, locale = 'fr-FR') {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 }, locale });
  page.on('pageerror', (e) => errors.push(`${url}: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(`${url}: ${m.text()}`);
  });
  await page.goto(url);
  await page.waitForSelector('html[data-ready]', { timeout: 10000 });
  return page;
}

const address = () => `http://127.0.0.1:${server.address().port}/`;
const formattedText = (page) => page.$eval('#formatted', (e) => e.textContent);

test('the page formats, warns, keeps its source in its address', { timeout: 120000 }, async (t) => {
  if (skip) return t.skip(skip);
  const page = await open(address());
  assert.equal(await page.textContent('#version'), spawnSync(kiv, ['--version'], { encoding: 'utf8' })
    .stdout.trim().split(' ').pop());

  // Typed, as a user types: every keystroke reformats.
  await page.fill('#source', '');
  await page.click('#source');
  await page.keyboard.type('sub f(x)\nif x then\ncrt "é" // done\nlonger_name = 22 // two\nendif\nendsub\n');
  let typed = await page.inputValue('#source');
  assert.equal(await formattedText(page), kivFmt(typed).text);
  assert.ok(await page.$('#colours .t-keyword'), 'keywords coloured');
  assert.equal(await page.$$eval('#diagnostics li', (l) => l.length), 0);

  await page.check('#aligned');
  assert.notEqual(kivFmt(typed, '--aligned').text, kivFmt(typed).text, 'a source --aligned changes');
  assert.equal(await formattedText(page), kivFmt(typed, '--aligned').text);
  await page.uncheck('#aligned');

  await page.selectOption('#final-newline', 'false');
  assert.equal(await formattedText(page), kivFmt(typed).text.replace(/\n$/, ''));
  await page.selectOption('#final-newline', '');

  // Blocks that do not pair: kiv fmt's positions, and the cursor moved.
  const unbalanced = 'loop\n  x = "\u00e9"\nendif\n   endsub\n';
  await page.fill('#source', unbalanced);
  typed = await page.inputValue('#source');
  const items = await page.$$eval('#diagnostics li', (l) => l.map((e) => e.textContent));
  const want = kivFmt(typed).warnings;
  assert.ok(want.length >= 3);
  assert.deepEqual(items, want);
  await page.click('#diagnostics li:nth-child(2) button');
  const cursor = await page.$eval('#source', (e) => [e.selectionStart, e.selectionEnd, document.activeElement === e]);
  assert.deepEqual(cursor, [typed.indexOf('endif'), typed.indexOf('endif'), true]);

  // Toggling the diff shows the lines that change.
  await page.fill('#source', 'if a then\nb\nendif\n');
  await page.check('#show-diff');
  assert.match(await page.textContent('#diff'), /^ +2 - b\n +2 \+ {4}b\n$/);
  await page.uncheck('#show-diff');

  // The address brings the same source back in a new page.
  await page.fill('#source', 'loop\nx = "a\u00e9\ud834\udd1e"\nendloop\n');
  await page.check('#aligned');
  // Written after a deflate begun once --aligned was checked, after the
  // source was: the address of this very source.
  await page.waitForFunction(() => location.hash.endsWith('&aligned=1'));
  const url = page.url();
  assert.match(url, /#code=[A-Za-z0-9_-]+&aligned=1$/);
  const again = await open(url);
  assert.equal(await again.inputValue('#source'), await page.inputValue('#source'));
  assert.equal(await again.isChecked('#aligned'), true);
  assert.equal(await formattedText(again), kivFmt(await page.inputValue('#source'), '--aligned').text);

  // In the browser's language: English where it asks for it.
  const inEnglish = await open(address(), 'en-US');
  await inEnglish.fill('#source', unbalanced);
  assert.deepEqual(await inEnglish.$$eval('#diagnostics li', (l) => l.map((e) => e.textContent)),
    kivFmtUnder(english, typed).warnings);
  // and so are the page's own words, every one that has an English form.
  const words = (p) => p.$$eval('[data-en]', (l) => l.map((e) => [e.textContent, e.dataset.en]));
  for (const [shown, en] of await words(inEnglish)) assert.equal(shown, en);
  assert.equal(await inEnglish.title(), 'Kiv: playground');
  assert.equal(await page.title(), 'Kiv : bac a sable');

  // A phone's width: one column, nothing wider than the screen.
  await again.setViewportSize({ width: 360, height: 740 });
  assert.ok(await again.evaluate(() => document.documentElement.scrollWidth <= 360));

  if (process.env.KIV_SCREENSHOT) {
    await page.fill('#source', readFileSync(join(root, 'examples/sample.kiv'), 'utf8') + 'endif\n');
    await page.$eval('#source', (e) => e.scrollTo(0, 0));
    await page.screenshot({ path: process.env.KIV_SCREENSHOT, fullPage: true });
  }
  assert.deepEqual(errors, []);
});
