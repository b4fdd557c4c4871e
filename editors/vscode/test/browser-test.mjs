// The extension in a real VS Code: code-server (VS Code in a browser)
// driven headless through Chromium. With `kiv.path` naming no program the
// notification says what to do; with the built kiv it starts the server,
// and then, on the example source: the grammar's scope and the server's
// token type of a token of each class, as the editor's token inspector
// shows them; Format Document, saved, gives the bytes of `kiv fmt -`; Enter
// after an opener indents by the formatter's three spaces and an `endif`
// typed comes back; the Problems panel lists the block warnings of an
// unbalanced file; a rule file's literal is a string both ways.
// usage: node browser-test.mjs URL WORKSPACE SETTINGS_FILE KIV_BINARY CHROMIUM CODE_SERVER_DIR
// (CODE_SERVER_DIR: where test/code-server/package-lock.json was installed,
// playwright-core with it)
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { semanticTokens } from '../../testing/semantic-tokens.mjs';

const [url, workspace, settingsFile, kiv, browserPath, codeServerDir] = process.argv.slice(2);
const { chromium } = createRequire(join(codeServerDir, 'package.json'))('playwright-core');
const failures = [];
const check = (ok, what) => {
  process.stdout.write(`${ok ? 'ok' : 'FAILED'}: ${what}\n`);
  if (!ok) failures.push(what);
};

const writeSettings = (extra) =>
  writeFileSync(settingsFile, JSON.stringify({
    'workbench.startupEditor': 'none',
    'security.workspace.trust.enabled': false,
    'workbench.tips.enabled': false,
    'extensions.ignoreRecommendations': true,
    ...extra,
  }, null, 2));

async function command(page, name) {
  await page.keyboard.press('F1');
  await page.waitForSelector('.quick-input-widget input', { state: 'visible' });
  await page.keyboard.type(name);
  await page.waitForSelector(`.quick-input-list .monaco-list-row[aria-label*="${name}"]`, { timeout: 15000 });
  await page.keyboard.press('Enter');
}

// A window of the workspace, ready for keys.
async function window(browser) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  await page.goto(`${url}/?folder=${encodeURIComponent(workspace)}`);
  await page.waitForSelector('.monaco-workbench .part.editor', { timeout: 60000 });
  await page.waitForTimeout(2000);
  await page.mouse.click(800, 400);
  return page;
}

async function open(page, file) {
  await page.keyboard.press('Control+P');
  await page.waitForSelector('.quick-input-widget input', { state: 'visible' });
  await page.keyboard.type(file);
  await page.waitForSelector(`.quick-input-list .monaco-list-row[aria-label*="${file}"]`, { timeout: 15000 });
  await page.keyboard.press('Enter');
  await page.waitForSelector(`.tab.active[aria-label*="${file}"]`, { timeout: 15000 });
  await page.waitForTimeout(500);
}

async function goTo(page, line, column) {
  await page.keyboard.press('Control+G');
  await page.waitForSelector('.quick-input-widget input', { state: 'visible' });
  await page.keyboard.type(`${line}:${column}`);
  await page.keyboard.press('Enter');
}

// What the token inspector shows at a place: its TextMate scopes and, once
// the server answered, the semantic token type.
async function inspect(page, line, column) {
  await goTo(page, line, column);
  await command(page, 'Developer: Inspect Editor Tokens and Scopes');
  const widget = page.locator('.token-inspect-widget', { hasText: 'textmate scopes' });
  await widget.waitFor({ timeout: 15000 });
  const text = await widget.innerText();
  await page.keyboard.press('Escape');
  return text;
}

async function waitFor(condition, what, tries = 60) {
  for (let i = 0; i < tries; ++i) {
    if (await condition()) return true;
    await new Promise((done) => setTimeout(done, 500));
  }
  check(false, what);
  return false;
}

async function main() {
  const sample = join(workspace, 'sample.kiv');
  const original = readFileSync(sample, 'utf8');
  // Every file is there before a window opens, for its quick open to list.
  writeFileSync(join(workspace, 'typed.kiv'), '');
  writeFileSync(join(workspace, 'unbalanced.kiv'), 'sub f\nif x\nendif\nendif\nendsub\nloop\n');
  writeSettings({ 'kiv.path': join(workspace, 'no-such-kiv') });
  const browser = await chromium.launch({ executablePath: browserPath, args: ['--no-sandbox'] });
  try {
    const first = await window(browser);
    await open(first, 'sample.kiv');
    const toast = first.locator('.notifications-toasts', { hasText: 'does not start' });
    await toast.waitFor({ timeout: 30000 }).catch(() => {});
    const told = (await toast.count()) > 0 ? await toast.first().innerText() : '';
    check(told.includes('no-such-kiv lsp') && told.includes('kiv.path'),
      `without kiv, the notification says what to do: ${JSON.stringify(told.split('\n').find((l) => l.includes('does not start')))}`);

    await first.close();

    // A new window, whose extension host reads the settings anew.
    writeSettings({ 'kiv.path': kiv });
    const page = await window(browser);
    await open(page, 'sample.kiv');
    const { tokens } = await semanticTokens(kiv, [sample]);
    const firstOf = new Map();
    for (const t of tokens.get(sample)) if (!firstOf.has(t.type)) firstOf.set(t.type, t);
    const scopeOf = { comment: 'comment.', string: 'string.', number: 'constant.numeric.', keyword: 'keyword.',
      operator: 'keyword.operator.', variable: 'variable.', function: 'support.function.' };
    const some = [...firstOf.values()][0];
    await waitFor(async () => /semantic token type\s*\w+/.test(await inspect(page, some.line, some.column)),
      'the server highlights the example');
    for (const [type, t] of firstOf) {
      const shown = await inspect(page, t.line, t.column);
      const scope = shown.match(/textmate scopes\s+(\S+)/)?.[1] ?? 'none';
      const served = shown.match(/semantic token type\s+(\w+)/)?.[1] ?? 'none';
      check(scope.startsWith(scopeOf[type]) && scope.endsWith('.kiv') && served === type,
        `${type} at ${t.line}:${t.column}: the grammar's scope ${scope}, the server's type ${served}` +
        (scope === 'none' ? ` (the inspector showed ${JSON.stringify(shown)})` : ''));
    }

    await command(page, 'Format Document');
    await page.waitForTimeout(1000);
    await page.keyboard.press('Control+S');
    const expected = execFileSync(kiv, ['fmt', '--stdin-filename', sample, '-'], { input: original, encoding: 'utf8' });
    await waitFor(async () => readFileSync(sample, 'utf8') === expected, 'Format Document gives the bytes of kiv fmt -');
    if (readFileSync(sample, 'utf8') === expected) check(true, 'Format Document gives the bytes of kiv fmt -');

    await open(page, 'typed.kiv');
    // Each line is typed, its word suggestions closed (Enter would take
    // one), then Enter.
    for (const line of ['sub s', 'If x', 'y = 1', 'endif', 'x = 2']) {
      await page.keyboard.type(line, { delay: 20 });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Enter');
    }
    await page.keyboard.press('Control+S');
    const typedWant = 'sub s\n   If x\n      y = 1\n   endif\n   x = 2\n   ';
    await waitFor(async () => readFileSync(join(workspace, 'typed.kiv'), 'utf8') === typedWant,
      `typing indents as the formatter: ${JSON.stringify(readFileSync(join(workspace, 'typed.kiv'), 'utf8'))}`);
    if (readFileSync(join(workspace, 'typed.kiv'), 'utf8') === typedWant) check(true, 'typing indents as the formatter');

    await open(page, 'unbalanced.kiv');
    await page.keyboard.press('Control+Shift+M');
    const panel = page.locator('.markers-panel');
    let listed = '';
    await waitFor(async () => {
      listed = (await panel.count()) > 0 ? await panel.first().innerText() : '';
      return listed.includes("'loop' block not closed") && listed.includes("'endif' closes no open block");
    }, `the Problems panel lists the block warnings: ${JSON.stringify(listed)}`);
    if (listed.includes("'loop' block not closed")) check(true, 'the Problems panel lists the block warnings');

    const shownRule = await (async () => {
      await open(page, 'calc.rules');
      const { tokens: ruleTokens } = await semanticTokens(kiv, [join(workspace, 'calc.rules')]);
      const literal = ruleTokens.get(join(workspace, 'calc.rules')).find((t) => t.type === 'string');
      return inspect(page, literal.line, literal.column);
    })();
    const ruleScope = shownRule.match(/textmate scopes\s+(\S+)/)?.[1] ?? 'none';
    const ruleServed = shownRule.match(/semantic token type\s+(\w+)/)?.[1] ?? 'none';
    check(ruleScope.startsWith('string.') && ruleScope.endsWith('.kivrules') && ruleServed === 'string',
      `a rule file's literal: the grammar's scope ${ruleScope}, the server's type ${ruleServed}`);
  } finally {
    await browser.close();
  }
  return failures.length === 0 ? 0 : 1;
}

main().then((status) => { process.exitCode = status; },
  (e) => { process.stderr.write(`browser-test: ${e.stack}\n`); process.exitCode = 2; });
