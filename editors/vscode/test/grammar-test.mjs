// Holds the TextMate grammars to the lexer: every source of the corpora is
// tokenized with vscode-textmate and vscode-oniguruma, the engine VS Code
// runs, and each byte's innermost scope must name the class that the
// language server's semantic tokens give it (or none where it gives no
// token). Besides the tree's files, a source made of every literal word and
// sign of each rule set, in several letter cases and glued to what would
// lengthen it, catches a class the corpora do not use.
// usage: node grammar-test.mjs KIV_BINARY SOURCE_DIR
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { semanticTokens } from '../../testing/semantic-tokens.mjs';
import { literalsOf } from './rule-literals.mjs';

const require = createRequire(import.meta.url);
const textmate = require('vscode-textmate');
const oniguruma = require('vscode-oniguruma');
const extension = fileURLToPath(new URL('..', import.meta.url));

// The class a scope stands for, in the words of the server's legend; the
// more specific prefix first.
const kScopeClasses = [
  ['comment.', 'comment'],
  ['string.', 'string'],
  ['constant.numeric.', 'number'],
  ['keyword.operator.', 'operator'],
  ['keyword.', 'keyword'],
  ['support.function.', 'function'],
  ['variable.', 'variable'],
];

function classOfScope(scope) {
  for (const [prefix, name] of kScopeClasses) if (scope.startsWith(prefix)) return name;
  return 'none';
}

async function loadGrammars() {
  const manifest = JSON.parse(readFileSync(join(extension, 'package.json'), 'utf8'));
  const wasm = readFileSync(require.resolve('vscode-oniguruma/release/onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const paths = new Map(manifest.contributes.grammars.map((g) => [g.scopeName, join(extension, g.path)]));
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (patterns) => new oniguruma.OnigScanner(patterns),
      createOnigString: (s) => new oniguruma.OnigString(s),
    }),
    loadGrammar: async (scope) =>
      paths.has(scope) ? textmate.parseRawGrammar(readFileSync(paths.get(scope), 'utf8'), paths.get(scope)) : null,
  });
  const byLanguage = new Map();
  for (const g of manifest.contributes.grammars) byLanguage.set(g.language, await registry.loadGrammar(g.scopeName));
  return byLanguage;
}

// Lines as the server and the editor cut them: at CR LF, LF or a lone CR.
const splitLines = (text) => text.split(/\r\n|\r|\n/);

// Each byte's class under the grammar, line by line; the byte order mark,
// which the editor does not show, is nothing.
function grammarClasses(grammar, text) {
  const bom = text.startsWith('\uFEFF') ? 1 : 0;
  let stack = textmate.INITIAL;
  return splitLines(text).map((line, i) => {
    const shown = i === 0 ? line.slice(bom) : line;
    const classes = new Array(Buffer.byteLength(line)).fill('none');
    const result = grammar.tokenizeLine(shown, stack);
    stack = result.ruleStack;
    const offset = i === 0 && bom ? 3 : 0;
    for (const t of result.tokens) {
      const from = offset + Buffer.byteLength(shown.slice(0, t.startIndex));
      const to = offset + Buffer.byteLength(shown.slice(0, t.endIndex));
      const scope = t.scopes[t.scopes.length - 1];
      classes.fill(t.scopes.length > 1 ? classOfScope(scope) : 'none', from, to);
      for (let b = from; b < to; ++b) classes[b] = { name: classes[b], scope };
    }
    return classes;
  });
}

// Each byte's class under the server's tokens.
function lexerClasses(text, tokens) {
  const classes = splitLines(text).map((line) => new Array(Buffer.byteLength(line)).fill('none'));
  for (const t of tokens) classes[t.line - 1].fill(t.type, t.column - 1, t.column - 1 + t.length);
  return classes;
}

// The runs of bytes where the two disagree, as lines of a report.
function disagreements(file, text, grammar, tokens) {
  const lines = splitLines(text).map((l) => Buffer.from(l));
  const wanted = lexerClasses(text, tokens);
  const got = grammarClasses(grammar, text);
  const found = [];
  wanted.forEach((bytes, line) => {
    for (let b = 0; b < bytes.length; ) {
      const { name, scope } = got[line][b];
      if (name === bytes[b]) { ++b; continue; }
      let end = b + 1;
      while (end < bytes.length && bytes[end] === bytes[b] && got[line][end].name === name) ++end;
      const shown = JSON.stringify(lines[line].subarray(b, end).toString('utf8'));
      found.push(`${file}:${line + 1}:${b + 1}: the lexer reads ${shown} as ${bytes[b]}, ` +
        `the grammar as ${name} (${scope})`);
      b = end;
    }
  });
  return found;
}

const filesIn = (dir, keep = () => true) =>
  readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && keep(e.name))
    .map((e) => join(e.parentPath ?? e.path, e.name))
    .sort();

// A line for each literal: as written, upper case, capitalised, glued to a
// letter and a digit after it, after a digit, and twice.
function wordsSource(words) {
  return words
    .map((w) => {
      const cap = w.charAt(0).toUpperCase() + w.slice(1);
      return [w, w.toUpperCase(), cap, `${w}x`, `${w}_1`, `9${w}`, `${w}${w}`, `(${w})`].join(' ');
    })
    .join('\n');
}

async function main([kiv, source]) {
  if (!kiv || !source) {
    process.stderr.write('usage: node grammar-test.mjs KIV_BINARY SOURCE_DIR\n');
    return 2;
  }
  const work = mkdtempSync(join(tmpdir(), 'kiv-grammar-'));
  try {
    const kivWords = join(work, 'words.kiv');
    const ruleWords = join(work, 'words.rules');
    writeFileSync(kivWords, wordsSource(literalsOf(join(source, 'runtime/rules/kivlex.rules'))));
    writeFileSync(ruleWords, wordsSource(literalsOf(join(source, 'runtime/rules/lexlex.rules'))));
    const corpora = {
      kiv: [
        ...filesIn(join(source, 'examples'), (n) => n.endsWith('.kiv')),
        ...filesIn(join(source, 'fuzz/corpus/format')),
        kivWords,
      ],
      kivrules: [
        ...filesIn(join(source, 'runtime/rules'), (n) => n.endsWith('.rules')),
        ...filesIn(join(source, 'examples'), (n) => n.endsWith('.rules')),
        ...filesIn(join(source, 'fuzz/corpus/rules')),
        ruleWords,
      ],
    };
    const language = new Map();
    for (const [id, files] of Object.entries(corpora)) for (const f of files) language.set(f, id);
    const grammars = await loadGrammars();
    const { tokens, skipped } = await semanticTokens(kiv, [...language.keys()], (f) => language.get(f));
    const report = [];
    let bytes = 0;
    for (const [file, list] of tokens) {
      const text = readFileSync(file, 'utf8');
      bytes += Buffer.byteLength(text);
      const name = file.startsWith(work) ? relative(work, file) : relative(source, file);
      report.push(...disagreements(name, text, grammars.get(language.get(file)), list));
    }
    for (const id of Object.keys(corpora)) {
      const served = [...tokens.keys()].filter((f) => language.get(f) === id);
      if (!served.some((f) => tokens.get(f).length > 0))
        report.push(`${id}: the server gave no token for any file of the corpus`);
    }
    for (const file of skipped) process.stdout.write(`${relative(source, file)}: not UTF-8, left out\n`);
    if (report.length > 0) {
      process.stdout.write(`${report.join('\n')}\n${report.length} disagreement(s)\n`);
      return 1;
    }
    process.stdout.write(`grammar-test: ${tokens.size} files, ${bytes} bytes, the grammars agree with the lexer\n`);
    return 0;
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

main(process.argv.slice(2)).then((status) => { process.exitCode = status; },
  (e) => { process.stderr.write(`grammar-test: ${e.stack}\n`); process.exitCode = 2; });
