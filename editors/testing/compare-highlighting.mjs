// Holds an editor's highlighting against the lexer's classes, byte by byte.
//   node compare-highlighting.mjs vim|emacs KIV_BINARY DUMP FILE...
// DUMP has one line for each byte the editor shows in a group or a face,
// FILE<TAB>OFFSET<TAB>NAME, OFFSET counted in bytes from 0 in the file as it
// is on disk (line ends included), NAME what the editor says: the highlight
// group for vim, the face for emacs. A byte it leaves plain has no line.
// Every byte whose class differs is listed, runs of them once, as
// FILE:LINE:COLUMN in the editor's lines (split at line feeds, from 1); the
// status is 1 when one differs.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { semanticTokens } from './semantic-tokens.mjs';

// What each name an editor shows means, as a word of the server's legend.
const classOfName = {
  vim: {
    Comment: 'comment', String: 'string', Number: 'number', Keyword: 'keyword',
    Conditional: 'keyword', Repeat: 'keyword', Exception: 'keyword', Include: 'keyword',
    Operator: 'operator', Function: 'function', Identifier: 'variable',
  },
  emacs: {
    'font-lock-comment-face': 'comment', 'font-lock-string-face': 'string',
    'kiv-number-face': 'number', 'font-lock-keyword-face': 'keyword',
    'kiv-operator-face': 'operator', 'font-lock-builtin-face': 'function',
    'font-lock-variable-name-face': 'variable',
  },
};

// Where each line starts for the server: after a CR LF, a lone CR or a LF.
function serverLineStarts(bytes) {
  const starts = [0];
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0x0d && bytes[i + 1] === 0x0a) ++i;
    if (bytes[i] === 0x0a || bytes[i] === 0x0d) starts.push(i + 1);
  }
  return starts;
}

function editorPosition(bytes, offset) {
  let line = 1, start = 0;
  for (let i = 0; i < offset; ++i)
    if (bytes[i] === 0x0a) { ++line; start = i + 1; }
  return `${line}:${offset - start + 1}`;
}

async function main([editor, kiv, dump, ...files]) {
  const names = classOfName[editor];
  if (!names || !dump || files.length === 0) {
    process.stderr.write('usage: node compare-highlighting.mjs vim|emacs KIV_BINARY DUMP FILE...\n');
    return 2;
  }
  const shown = new Map(files.map((f) => [resolve(f), new Map()]));
  for (const row of readFileSync(dump, 'utf8').split('\n')) {
    if (row === '') continue;
    const [file, offset, name] = row.split('\t');
    if (!shown.has(resolve(file))) throw new Error(`the dump names a file not compared: ${file}`);
    shown.get(resolve(file)).set(Number(offset), name);
  }
  const { tokens, skipped } = await semanticTokens(kiv, files);
  {
    let differences = 0;
    for (const file of skipped) process.stdout.write(`${file}: not UTF-8, not compared\n`);
    for (const [file, list] of tokens) {
      const bytes = readFileSync(file);
      const starts = serverLineStarts(bytes);
      const expected = new Array(bytes.length).fill('');
      for (const t of list)
        expected.fill(t.type, starts[t.line - 1] + t.column - 1, starts[t.line - 1] + t.column - 1 + t.length);
      const report = (from, to, want, name) => {
        ++differences;
        process.stdout.write(`${file}:${editorPosition(bytes, from)}: ${to - from} byte(s) ${
          JSON.stringify(bytes.subarray(from, to).toString('latin1'))} are ${want || 'plain'} for the lexer, ${
          name || 'plain'} in ${editor}\n`);
      };
      let run = null;
      for (let i = 0; i <= bytes.length; ++i) {
        const name = i < bytes.length ? shown.get(resolve(file)).get(i) ?? '' : null;
        const bad = name !== null && (name === '' ? '' : names[name] ?? `?${name}`) !== expected[i];
        if (run && !(bad && name === run.name && expected[i] === run.want && bytes[i] !== 0x0a)) {
          report(run.from, i, run.want, run.name);
          run = null;
        }
        if (bad && !run) run = { from: i, want: expected[i], name };
      }
      process.stdout.write(`${file}: ${bytes.length} bytes, ${list.length} tokens compared\n`);
    }
    return differences === 0 ? 0 : 1;
  }
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; },
  (e) => { process.stderr.write(`compare-highlighting: ${e.message}\n`); process.exitCode = 2; });
