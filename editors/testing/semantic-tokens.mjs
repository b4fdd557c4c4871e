// The lexer's classes of each file, as the language server gives them: the
// reference that the editors' highlighting is held against. Run as
//   node semantic-tokens.mjs KIV_BINARY FILE...
// it prints one token a line, FILE<TAB>LINE<TAB>COLUMN<TAB>LENGTH<TAB>TYPE,
// LINE and COLUMN from 1 and counted in bytes, TYPE a word of the server's
// legend. Files ending in .rules are opened as rule files. A file that is not
// UTF-8 cannot travel in the protocol's JSON; it is named on standard error
// and skipped, and the status is still 0 if every other file answered.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

class Client {
  constructor(kiv) {
    this.child = spawn(kiv, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.pending = new Map();
    this.next = 1;
    this.buffer = Buffer.alloc(0);
    this.exited = new Promise((done) => this.child.on('exit', (code, signal) => done({ code, signal })));
    this.child.on('error', (e) => this.fail(e));
    this.child.stdout.on('data', (chunk) => this.receive(chunk));
    this.exited.then(({ code, signal }) =>
      this.fail(new Error(`kiv lsp ended (status ${code}, signal ${signal})`)));
  }

  fail(error) {
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
  }

  receive(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const end = this.buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      const length = Number(/Content-Length: *(\d+)/i.exec(this.buffer.subarray(0, end).toString())[1]);
      if (this.buffer.length < end + 4 + length) return;
      const message = JSON.parse(this.buffer.subarray(end + 4, end + 4 + length).toString('utf8'));
      this.buffer = this.buffer.subarray(end + 4 + length);
      const waiting = message.id !== undefined && message.method === undefined && this.pending.get(message.id);
      if (!waiting) continue;
      this.pending.delete(message.id);
      if (message.error) waiting.reject(new Error(`${message.error.code}: ${message.error.message}`));
      else waiting.resolve(message.result);
    }
  }

  send(message) {
    const body = Buffer.from(JSON.stringify({ jsonrpc: '2.0', ...message }), 'utf8');
    this.child.stdin.write(`Content-Length: ${body.length}\r\n\r\n`);
    this.child.stdin.write(body);
  }

  request(method, params) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ id, method, params });
    });
  }

  notify(method, params) {
    this.send({ method, params });
  }
}

function decode(data, legend) {
  const tokens = [];
  let line = 0;
  let column = 0;
  for (let i = 0; i + 4 < data.length; i += 5) {
    line += data[i];
    column = data[i] === 0 ? column + data[i + 1] : data[i + 1];
    tokens.push({ line: line + 1, column: column + 1, length: data[i + 2], type: legend[data[i + 3]] });
  }
  return tokens;
}

const utf8 = new TextDecoder('utf-8', { fatal: true });

// The language a file is opened as when none is given: its name's.
export function languageOfName(file) {
  return file.endsWith('.rules') ? 'kivrules' : 'kiv';
}

// The tokens of each file, by file; files that are not UTF-8 are left out
// and listed in `skipped`. `languageOf(file)` names the language each file
// is opened as (a corpus of rule files need not end in .rules).
export async function semanticTokens(kiv, files, languageOf = languageOfName) {
  const client = new Client(kiv);
  const init = await client.request('initialize', {
    processId: process.pid,
    rootUri: null,
    capabilities: { general: { positionEncodings: ['utf-8'] } },
  });
  if (init.capabilities.positionEncoding !== 'utf-8') throw new Error('the server did not take utf-8 positions');
  const legend = init.capabilities.semanticTokensProvider.legend.tokenTypes;
  client.notify('initialized', {});
  const tokens = new Map();
  const skipped = [];
  for (const file of files) {
    let text;
    try {
      text = utf8.decode(readFileSync(file));
    } catch (e) {
      if (e instanceof TypeError) { skipped.push(file); continue; }
      throw e;
    }
    const uri = pathToFileURL(resolve(file)).href;
    const languageId = languageOf(file);
    client.notify('textDocument/didOpen', { textDocument: { uri, languageId, version: 1, text } });
    const result = await client.request('textDocument/semanticTokens/full', { textDocument: { uri } });
    client.notify('textDocument/didClose', { textDocument: { uri } });
    tokens.set(file, decode(result?.data ?? [], legend));
  }
  await client.request('shutdown', null);
  client.notify('exit', null);
  const { code } = await client.exited;
  if (code !== 0) throw new Error(`kiv lsp exited with status ${code}`);
  return { tokens, skipped };
}

async function main([kiv, ...files]) {
  if (!kiv || files.length === 0) {
    process.stderr.write('usage: node semantic-tokens.mjs KIV_BINARY FILE...\n');
    return 2;
  }
  const { tokens, skipped } = await semanticTokens(kiv, files);
  for (const file of skipped) process.stderr.write(`${file}: not UTF-8, skipped\n`);
  const lines = [];
  for (const [file, list] of tokens)
    for (const t of list) lines.push(`${file}\t${t.line}\t${t.column}\t${t.length}\t${t.type}\n`);
  await new Promise((done, fail) => process.stdout.write(lines.join(''), (e) => (e ? fail(e) : done())));
  return 0;
}

if (import.meta.url === pathToFileURL(process.argv[1]).href)
  main(process.argv.slice(2)).then((status) => { process.exitCode = status; },
    (e) => { process.stderr.write(`semantic-tokens: ${e.message}\n`); process.exitCode = 2; });
