// The playground's goals, measured beside the native kiv in one run:
//  - kiv.wasm gzipped (goal: 256 KiB at most);
//  - format of a 20 MB source in the module, beside `kiv fmt -` on the same
//    bytes (wall, best of three each; goal: 1.5 times at most);
//  - the page in headless Chromium: from navigation to interactive (the
//    module loaded, the example formatted; goal: 300 ms), best of three;
//  - typing into a 10,000-line source: the page's update of the
//    formatted pane and the colours for each keystroke (goal: within one
//    frame, 16 ms), from the keydown to it and to the next frame, beside
//    a bare textarea of the same source.
// usage: node bench/playground_bench.mjs KIV SOURCE_20MB SOURCE_10000_LINES
//        (bench/playground_bench.sh makes the sources and builds first)
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const site = join(root, 'build/playground');
const [kiv, big, tenThousand] = process.argv.slice(2);
const row = (what, value, goal) => console.log(`${what.padEnd(64)} ${value.padStart(12)}   ${goal}`);

const wasm = readFileSync(join(site, 'kiv.wasm'));
row('kiv.wasm gzipped (-9)', `${(gzipSync(wasm, { level: 9 }).length / 1024).toFixed(1)} KiB`,
  'goal <= 256 KiB');

// Best of three walls, in milliseconds.
function best(run) {
  let fastest = Infinity;
  for (let n = 0; n < 3; ++n) {
    const start = performance.now();
    run();
    fastest = Math.min(fastest, performance.now() - start);
  }
  return fastest;
}

const source = new Uint8Array(readFileSync(big));
const { load } = await import(pathToFileURL(join(site, 'kiv.mjs')).href);
const k = await load();
const native = best(() => {
  const r = spawnSync(kiv, ['fmt', '-'], { input: source, maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error(`kiv fmt: ${r.stderr}`);
});
let text;
const module = best(() => {
  text = k.format(source).text;
});
const same = Buffer.from(text).equals(spawnSync(kiv, ['fmt', '-'], { input: source, maxBuffer: 1 << 30 }).stdout);
row(`kiv fmt - on ${(source.length / 1e6).toFixed(1)} MB`, `${native.toFixed(0)} ms`, '');
row(`format in the module, same bytes${same ? '' : ' (DIFFERENT)'}`, `${module.toFixed(0)} ms`,
  `${(module / native).toFixed(2)}x, goal <= 1.5x`);
const asString = new TextDecoder().decode(source);
row('format of the same source as a string', `${best(() => k.format(asString)).toFixed(0)} ms`, '');

const require = createRequire(join(root, 'playground/package.json'));
let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch {
  console.log('page: skipped, playwright-core is not installed (npm ci in playground/)');
  process.exit(0);
}
if (!existsSync('/usr/bin/chromium')) {
  console.log('page: skipped, no /usr/bin/chromium');
  process.exit(0);
}
const types = { '.html': 'text/html', '.mjs': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  const file = join(site, path === '/' ? 'index.html' : path);
  if (!file.startsWith(site + '/') || !existsSync(file)) return response.writeHead(404).end();
  response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  response.end(readFileSync(file));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const url = `http://127.0.0.1:${server.address().port}/`;
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });

let interactive = Infinity;
for (let n = 0; n < 3; ++n) {
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector('html[data-ready]');
  // The page marks itself ready once the module answers and the example
  // is drawn: the time from the navigation's start.
  interactive = Math.min(interactive,
    await page.evaluate(() => performance.getEntriesByName('kiv-ready')[0].startTime));
  await page.close();
}
row('page interactive after navigation', `${interactive.toFixed(0)} ms`, 'goal <= 300 ms');

const lines = readFileSync(tenThousand, 'utf8');
const lineCount = lines.split('\n').length - 1;
// Types into `url`'s #source, holding `lines`, with the cursor in the
// middle; gives each keystroke's [page's input handler, keydown to the end
// of that handler, keydown to the next frame], in milliseconds.
async function keystrokes(address) {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(address);
  await page.waitForSelector('html[data-ready]');
  await page.$eval('#source', (e, text) => {
    e.value = text;
    e.dispatchEvent(new Event('input'));
    e.focus();
    e.setSelectionRange(text.length / 2, text.length / 2);
  }, lines);
  await page.evaluate(() => {
    const source = document.querySelector('#source');
    window.keystrokes = [];
    let down = 0;
    let input = 0;
    source.addEventListener('keydown', (e) => { down = e.timeStamp; }, true);
    // Before the page's handler (capture, on the window) and after it (on
    // the textarea, added after the page's own).
    window.addEventListener('input', () => { input = performance.now(); }, true);
    source.addEventListener('input', () => {
      const end = performance.now();
      requestAnimationFrame(() => setTimeout(() =>
        window.keystrokes.push([end - input, end - down, performance.now() - down])));
    });
  });
  const typed = 'if x then y = 1 endif';
  await page.keyboard.type(typed, { delay: 40 });
  await page.waitForFunction((n) => window.keystrokes.length === n, typed.length);
  const found = await page.evaluate(() => window.keystrokes);
  await page.close();
  return found;
}
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
const slowest = (a) => Math.max(...a);
const page = await keystrokes(url);
// The same keystrokes in a bare textarea of the same source: what the
// browser's own editing costs, with nothing of kiv.
const bare = await keystrokes('data:text/html,<textarea id=source wrap=off style="width:50%;height:60vh">' +
  '</textarea><script>document.documentElement.dataset.ready=""</script>');
for (const [label, i] of [['the page\'s update (format, pane, colours)', 0], ['keydown to the page updated', 1],
  ['keydown to the next frame', 2]]) {
  const goal = i === 0 ? 'goal <= 16 ms' : '';
  row(`${lineCount} lines: ${label}, median`, `${median(page.map((k) => k[i])).toFixed(1)} ms`, goal);
  row(`${lineCount} lines: ${label}, slowest`, `${slowest(page.map((k) => k[i])).toFixed(1)} ms`, '');
}
row(`${lineCount} lines, bare textarea: keydown to next frame, median`,
  `${median(bare.map((k) => k[2])).toFixed(1)} ms`, '');
await browser.close();
server.close();
