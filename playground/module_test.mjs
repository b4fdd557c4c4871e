// kiv.mjs against the programs it stands for: format against `kiv fmt -`
// (text and warnings), tokens against the semantic tokens of `kiv lsp`,
// conv against `kiv conv`, on the examples, the format fuzz corpus and
// generated sources; then hostile input, after which the module must
// still answer.
// usage: KIV_PROGRAM=build/release/kiv/kiv node --test playground/module_test.mjs
//        (KIV_MODULE: the kiv.mjs to test, build/playground/kiv.mjs by default)
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const kiv = process.env.KIV_PROGRAM ?? join(root, 'build/release/kiv/kiv');
const modulePath = process.env.KIV_MODULE ?? join(root, 'build/playground/kiv.mjs');
const { load } = await import(pathToFileURL(resolve(modulePath)).href);
const k = await load();
const encoder = new TextEncoder();
// A byte order mark is text like any other: kiv fmt keeps it in front.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

// A generator of the same numbers every run.
function random(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

// Kiv lines, blocks that pair and blocks that do not, comments at every
// place, strings left open, marks, NUL, tabs, trailing blanks, characters
// of two to four bytes, joined by LF, CR LF or lone CR.
function generatedSource(seed) {
  const pick = random(seed);
  const words = ['if a = 1 then', 'end else', 'endif', 'loop', 'endloop', 'for i = 1 to 3',
    'next i', 'sub f(x)', 'endsub', 'begin case', 'case x', 'end case', 'x = "s" : y',
    "y = 'q", 'call f(1) ; * note', '* comment', '! bang', 'crt "é€𝄞"', '\tz = 2   ',
    'a<1,2> = b', 'x = \u00fe\u00fd', '   ', '', 'print len(x) + count(y, ",")',
    'library l', 'background', 'class c', 'foreach v in w', 'endfor'];
  const ends = ['\n', '\n', '\n', '\r\n', '\r'];
  const crlf = pick(4) === 0;
  let text = pick(8) === 0 ? '\ufeff' : '';
  const lines = 1 + pick(30);
  for (let n = 0; n < lines; ++n) {
    text += ' '.repeat(pick(6)) + words[pick(words.length)];
    if (pick(5) === 0) text += ' * trailing';
    if (n + 1 < lines || pick(2) === 0) text += crlf ? '\r\n' : ends[pick(ends.length)];
  }
  return text;
}

// Bytes as kiv reads them, marks 254 and 253 and NUL among them.
function generatedBytes(seed) {
  const pick = random(seed);
  const text = encoder.encode(generatedSource(seed));
  const out = [];
  for (const byte of text) {
    out.push(byte);
    const r = pick(40);
    if (r === 0) out.push(254);
    else if (r === 1) out.push(253);
    else if (r === 2) out.push(0);
    else if (r === 3) out.push(0xc3); // a sequence cut short
  }
  return new Uint8Array(out);
}

const sources = [
  ...readdirSync(join(root, 'examples'))
    .filter((f) => f.endsWith('.kiv'))
    .map((f) => ['examples/' + f, readFileSync(join(root, 'examples', f))]),
  ...readdirSync(join(root, 'fuzz/corpus/format')).map((f) => [
    'corpus/' + f,
    readFileSync(join(root, 'fuzz/corpus/format', f)),
  ]),
  ...Array.from({ length: 40 }, (_, n) => [`generated ${n}`, encoder.encode(generatedSource(n + 1))]),
  ...Array.from({ length: 20 }, (_, n) => [`bytes ${n}`, generatedBytes(n + 100)]),
].map(([name, b]) => [name, new Uint8Array(b)]);

function validUtf8(b) {
  try {
    new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(b);
    return true;
  } catch {
    return false;
  }
}

// A folder whose .editorconfig sets insert_final_newline to each value,
// named by --stdin-filename so that kiv fmt reads it.
const work = mkdtempSync(join(tmpdir(), 'kiv-module-test-'));
after(() => rmSync(work, { recursive: true, force: true }));
const settingFolders = new Map();
for (const value of [undefined, true, false]) {
  const folder = join(work, String(value));
  spawnSync('mkdir', [folder]);
  writeFileSync(join(folder, '.editorconfig'),
    value === undefined ? 'root = true\n' : `root = true\n[*.kiv]\ninsert_final_newline = ${value}\n`);
  settingFolders.set(value, folder);
}

// kiv under English, as a CI job with no locale asks for it.
const english = { ...process.env, LANG: 'C.UTF-8', LANGUAGE: 'en' };

function kivFmt(bytes, aligned, finalNewline, env = process.env) {
  const args = ['fmt', '--stdin-filename', join(settingFolders.get(finalNewline), 'a.kiv')];
  if (aligned) args.push('--aligned');
  args.push('-');
  const run = spawnSync(kiv, args, { input: bytes, env });
  assert.equal(run.error, undefined);
  const warnings = [];
  for (const line of decoder.decode(run.stderr).split('\n').filter((l) => l !== '')) {
    const m = /^[^:]*:(\d+):(\d+): (?:avertissement|warning): (.*)$/.exec(line);
    assert.ok(m, `kiv fmt wrote ${JSON.stringify(line)}`);
    warnings.push({ line: Number(m[1]), column: Number(m[2]), message: m[3] });
  }
  return { status: run.status, text: new Uint8Array(run.stdout), warnings };
}

describe('format is kiv fmt -', () => {
  for (const [name, bytes] of sources)
    test(name, () => {
      for (const aligned of [false, true])
        for (const finalNewline of [undefined, true, false]) {
          const want = kivFmt(bytes, aligned, finalNewline);
          const got = k.format(bytes, { aligned, finalNewline });
          const mode = `aligned ${aligned}, finalNewline ${finalNewline}`;
          assert.ok(got.text instanceof Uint8Array, mode);
          assert.deepEqual(Buffer.from(got.text), Buffer.from(want.text), mode);
          assert.deepEqual(got.warnings, want.warnings, mode);
          if (!validUtf8(bytes)) continue;
          // A string: the same text, and columns that index its line.
          const source = decoder.decode(bytes);
          const asString = k.format(source, { aligned, finalNewline });
          assert.equal(asString.text, decoder.decode(want.text), mode);
          const lines = source.split('\n');
          assert.equal(asString.warnings.length, want.warnings.length, mode);
          asString.warnings.forEach((w, n) => {
            assert.equal(w.line, want.warnings[n].line);
            assert.equal(w.message, want.warnings[n].message);
            const lineBytes = encoder.encode(lines[w.line - 1]);
            const mark = w.line === 1 && lines[0].startsWith('\ufeff') ? 3 : 0;
            const before = decoder.decode(lineBytes.subarray(0, mark + want.warnings[n].column - 1));
            assert.equal(w.column, before.length + 1, `${mode}: ${JSON.stringify(lines[w.line - 1])}`);
          });
        }
    });
});

// The English warnings of every source, from one run of kiv fmt over a
// folder of them: the same analysis as kiv fmt -'s, by file.
function englishWarnings() {
  const folder = join(work, 'english');
  spawnSync('mkdir', [folder]);
  sources.forEach(([, bytes], n) => writeFileSync(join(folder, `s${n}.kiv`), bytes));
  const run = spawnSync(kiv, ['fmt', '--diff', folder], { env: english, maxBuffer: 1 << 30 });
  assert.equal(run.error, undefined);
  const byFile = new Map();
  for (const line of decoder.decode(run.stderr).split('\n').filter((l) => l !== '')) {
    const m = /^.*\/s(\d+)\.kiv:(\d+):(\d+): warning: (.*)$/.exec(line);
    assert.ok(m, `kiv fmt wrote ${JSON.stringify(line)}`);
    const n = Number(m[1]);
    if (!byFile.has(n)) byFile.set(n, []);
    byFile.get(n).push({ line: Number(m[2]), column: Number(m[3]), message: m[4] });
  }
  return byFile;
}

test('format speaks the language of its locale, as kiv fmt under it', () => {
  const inEnglish = englishWarnings();
  assert.ok([...inEnglish.values()].flat().length > 10, 'sources that warn');
  sources.forEach(([name, bytes], n) => {
    const french = kivFmt(bytes, false, undefined).warnings;
    for (const locale of ['en', 'en-US', 'en_GB'])
      assert.deepEqual(k.format(bytes, { locale }).warnings, inEnglish.get(n) ?? [], `${name}, ${locale}`);
    for (const locale of ['fr', 'fr-FR', 'de-DE', '', undefined])
      assert.deepEqual(k.format(bytes, { locale }).warnings, french, `${name}, ${locale}`);
  });
  assert.throws(() => k.format('x', { locale: 42 }), TypeError);
});

// A language server session: requests written framed, answers read by id.
class Server {
  constructor(utf8) {
    this.child = spawn(kiv, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.pending = new Map();
    this.buffer = Buffer.alloc(0);
    this.id = 0;
    this.child.stdout.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      for (;;) {
        const head = this.buffer.indexOf('\r\n\r\n');
        if (head < 0) return;
        const length = Number(/Content-Length: (\d+)/i.exec(this.buffer.subarray(0, head))[1]);
        if (this.buffer.length < head + 4 + length) return;
        const message = JSON.parse(this.buffer.subarray(head + 4, head + 4 + length));
        this.buffer = this.buffer.subarray(head + 4 + length);
        if (message.id !== undefined && this.pending.has(message.id)) {
          this.pending.get(message.id)(message);
          this.pending.delete(message.id);
        }
      }
    });
    const general = utf8 ? { positionEncodings: ['utf-8'] } : {};
    this.ready = this.request('initialize', { capabilities: { general } }).then((r) => {
      assert.equal(r.result.capabilities.positionEncoding, utf8 ? 'utf-8' : 'utf-16');
      this.legend = r.result.capabilities.semanticTokensProvider.legend.tokenTypes;
      this.notify('initialized', {});
    });
  }
  send(message) {
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', ...message }));
    this.child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    this.child.stdin.write(body);
  }
  notify(method, params) {
    this.send({ method, params });
  }
  request(method, params) {
    const id = ++this.id;
    return new Promise((done) => {
      this.pending.set(id, done);
      this.send({ id, method, params });
    });
  }
  // The tokens of `text` in kiv.mjs's form: lines and columns from 1.
  async tokens(text, n) {
    const uri = `file://${work}/doc${n}.kiv`;
    this.notify('textDocument/didOpen', { textDocument: { uri, languageId: 'kiv', version: 1, text } });
    const r = await this.request('textDocument/semanticTokens/full', { textDocument: { uri } });
    this.notify('textDocument/didClose', { textDocument: { uri } });
    const out = [];
    let line = 0;
    let column = 0;
    const d = r.result.data;
    for (let i = 0; i < d.length; i += 5) {
      if (d[i] !== 0) column = 0;
      line += d[i];
      column += d[i + 1];
      out.push({ line: line + 1, column: column + 1, length: d[i + 2], type: this.legend[d[i + 3]] });
    }
    return out;
  }
  async close() {
    await this.request('shutdown', null);
    this.notify('exit', null);
    await new Promise((done) => this.child.on('exit', done));
  }
}

describe('tokens are the server semantic tokens', () => {
  const servers = {};
  before(async () => {
    servers.utf8 = new Server(true);
    servers.utf16 = new Server(false);
    await Promise.all([servers.utf8.ready, servers.utf16.ready]);
  });
  after(async () => {
    await Promise.all([servers.utf8.close(), servers.utf16.close()]);
  });
  test('legend', () => {
    assert.deepEqual([...k.tokenTypes], servers.utf8.legend);
  });
  sources.forEach(([name, bytes], n) => {
    if (!validUtf8(bytes)) return;
    test(name, async () => {
      const text = decoder.decode(bytes);
      assert.deepEqual(k.tokens(bytes), await servers.utf8.tokens(text, n), 'bytes, utf-8');
      assert.deepEqual(k.tokens(text), await servers.utf16.tokens(text, n), 'string, utf-16');
    });
  });
});

function kivConv(op, bytes, env = process.env) {
  const run = spawnSync(kiv, ['conv', op], { input: bytes, maxBuffer: 1 << 30, env });
  if (run.status === 0) return { bytes: new Uint8Array(run.stdout) };
  const m = /^kiv conv: -: (.*)\n$/.exec(decoder.decode(run.stderr));
  assert.ok(m, decoder.decode(run.stderr));
  return { reason: m[1] };
}

function randomBytes(pick, size) {
  return Uint8Array.from({ length: size }, () => pick(256));
}

describe('conv is kiv conv', () => {
  const pick = random(7);
  const block = 3 << 20; // kiv conv's block, whose edges matter to padding
  const inputs = [new Uint8Array(0), ...[1, 2, 3, 4, 5, 63, 1000].map((n) => randomBytes(pick, n))];
  const hexOf = (b) => Buffer.from(b).toString('hex');
  const b64Of = (b) => Buffer.from(b).toString('base64');
  const cases = [];
  for (const b of inputs) {
    cases.push(['hex', b], ['b64', b], ['unhex', b], ['unb64', b]);
    cases.push(['unhex', encoder.encode(hexOf(b))], ['unhex', encoder.encode(hexOf(b).toUpperCase())]);
    cases.push(['unb64', encoder.encode(b64Of(b))], ['unb64', encoder.encode(b64Of(b) + '\n')]);
    cases.push(['unhex', encoder.encode(hexOf(b) + '\r\n')]);
    if (b.length > 2) {
      const bad = encoder.encode(b64Of(b));
      bad[pick(bad.length)] = '*'.charCodeAt(0);
      cases.push(['unb64', bad]);
      const odd = encoder.encode(hexOf(b));
      odd[pick(odd.length)] = 'g'.charCodeAt(0);
      cases.push(['unhex', odd], ['unhex', odd.subarray(1)]);
    }
  }
  // Padding that ends the first of two blocks, and an input of one block
  // exactly, which kiv conv ends with an empty block.
  const padded = encoder.encode(b64Of(randomBytes(pick, 12)).replace(/.$/, '='));
  const twoBlocks = new Uint8Array(block + 8).fill('A'.charCodeAt(0));
  twoBlocks.set(padded.subarray(0, 8), block - 8);
  const oneBlock = new Uint8Array(block).fill('A'.charCodeAt(0));
  oneBlock.set(padded.subarray(8 * 0, 8), block - 8);
  cases.push(['unb64', twoBlocks], ['unb64', oneBlock], ['b64', randomBytes(pick, block + 5)]);
  test('random buffers, each conversion', () => {
    for (const [op, bytes] of cases) {
      const want = kivConv(op, bytes);
      if (want.bytes) {
        const got = k.conv(op, bytes);
        assert.ok(got instanceof Uint8Array);
        assert.ok(Buffer.from(got).equals(Buffer.from(want.bytes)), `${op} of ${bytes.length} bytes`);
      } else {
        assert.throws(() => k.conv(op, bytes), (e) => e instanceof Error && e.message === want.reason,
          `${op} of ${bytes.length} bytes: ${want.reason}`);
      }
    }
  });
  test('refusals in the language of the locale', () => {
    // One refusal of each reason and conversion, each run once in English.
    const seen = new Set();
    for (const [op, bytes] of cases.filter(([, b]) => b.length < 4096)) {
      const french = kivConv(op, bytes);
      if (french.bytes) continue;
      const kind = `${op} ${french.reason.replace(/[0-9]+/g, '')}`;
      if (seen.has(kind)) continue;
      seen.add(kind);
      assert.throws(() => k.conv(op, bytes, { locale: 'fr' }), (e) => e.message === french.reason);
      const want = kivConv(op, bytes, english);
      assert.notEqual(want.reason, french.reason);
      assert.throws(() => k.conv(op, bytes, { locale: 'en-US' }), (e) => e.message === want.reason,
        `${op}: ${want.reason}`);
    }
    assert.ok(seen.size >= 6, [...seen].join(', '));
  });
  test('an unknown conversion or input that is no bytes', () => {
    assert.throws(() => k.conv('rot13', new Uint8Array(1)), /conversion inconnue : rot13/);
    assert.throws(() => k.conv('hex', 'abc'), TypeError);
  });
});

describe('hostile input', () => {
  const probe = 'if a then\nb\nendif\n';
  const probeText = 'if a then\n   b\nendif\n';
  const still = () => {
    assert.equal(k.format(probe).text, probeText);
    assert.equal(k.tokens(probe).length, 5);
    assert.equal(decoder.decode(k.conv('unhex', encoder.encode('6b6976'))), 'kiv');
  };
  test('random bytes, marks, NUL, lone CR and open strings never throw but Error', () => {
    const pick = random(99);
    const pieces = [[254], [253], [0], [13], [10], [34], [39], [0xff], [0xc3], [0xf0, 0x9d],
      [...encoder.encode('if x then ')], [...encoder.encode('"open')], [...encoder.encode('endif')]];
    for (let n = 0; n < 300; ++n) {
      const bytes = [];
      const count = pick(200);
      for (let i = 0; i < count; ++i)
        bytes.push(...(pick(3) === 0 ? [pick(256)] : pieces[pick(pieces.length)]));
      const b = new Uint8Array(bytes);
      for (const call of [
        () => k.format(b, { aligned: pick(2) === 1 }),
        () => k.format(decoder.decode(b), { finalNewline: pick(2) === 1 }),
        () => k.tokens(b),
        () => k.tokens(decoder.decode(b)),
        () => k.conv(['hex', 'unhex', 'b64', 'unb64'][pick(4)], b),
      ]) {
        try {
          call();
        } catch (e) {
          assert.ok(e instanceof Error, `threw ${e}`);
        }
      }
      if (n % 50 === 0) still();
    }
    still();
  });
  test('arguments of the wrong kind are refused, and the module answers after', () => {
    for (const bad of [null, undefined, 42, {}, [1, 2], new Uint16Array(2)]) {
      assert.throws(() => k.format(bad), TypeError);
      assert.throws(() => k.tokens(bad), TypeError);
    }
    assert.throws(() => k.format('x', { finalNewline: 'yes' }), TypeError);
    still();
  });
});
