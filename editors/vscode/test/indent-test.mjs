// Holds the language configuration's indentation rules to the formatter:
// every literal word and sign of the Kiv rule set, in several letter cases
// and glued to what lengthens it, is put after an open `if` with a plain
// line under it, and `kiv fmt -` says what the formatter makes of it: an
// opener indents the line under it, a closer comes back a level, a middle
// word (else, except) comes back while the line under it stays in. Enter
// after a line matching increaseIndentPattern must indent exactly after the
// formatter's openers and middle words, and decreaseIndentPattern match
// exactly its closers and middle words.
// usage: node indent-test.mjs KIV_BINARY SOURCE_DIR
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { literalsOf } from './rule-literals.mjs';

const extension = fileURLToPath(new URL('..', import.meta.url));

// A pattern of the configuration as VS Code compiles it.
function ruleOf(rule) {
  return typeof rule === 'string' ? new RegExp(rule) : new RegExp(rule.pattern, rule.flags ?? '');
}

function main([kiv, source]) {
  if (!kiv || !source) {
    process.stderr.write('usage: node indent-test.mjs KIV_BINARY SOURCE_DIR\n');
    return 2;
  }
  const config = JSON.parse(readFileSync(join(extension, 'language-configuration.json'), 'utf8'));
  const increase = ruleOf(config.indentationRules.increaseIndentPattern);
  const decrease = ruleOf(config.indentationRules.decreaseIndentPattern);
  const probes = [];
  for (const w of literalsOf(join(source, 'runtime/rules/kivlex.rules'))) {
    const cap = w.charAt(0).toUpperCase() + w.slice(1);
    probes.push(w, w.toUpperCase(), cap, `${w}x`, `${w}_1`, `${w} y`, `${w}(y)`);
  }
  // Each probe opens at level 0: the endifs after it close what it and the
  // if before it may have opened (one more is harmless at level 0).
  const text = probes.map((p) => `if a\n${p}\nz\nendif\nendif\nendif`).join('\n');
  const run = spawnSync(kiv, ['fmt', '-'], { input: text, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`kiv fmt - ended with status ${run.status}: ${run.stderr}`);
  const lines = run.stdout.split('\n');
  const indent = (line) => line.length - line.trimStart().length;
  const failures = [];
  probes.forEach((probe, i) => {
    const word = lines[6 * i + 1], under = lines[6 * i + 2];
    if (word.trim() !== probe) throw new Error(`kiv fmt changed the probe ${JSON.stringify(probe)}`);
    // Under the if, a plain line is at 3 and so is the one after it.
    const opens = indent(under) > indent(word);
    const closes = indent(word) < 3;
    const shown = `   ${probe}`;
    if (increase.test(shown) !== opens)
      failures.push(`${JSON.stringify(probe)}: the formatter ${opens ? 'indents' : 'does not indent'} the line ` +
        `after it, increaseIndentPattern ${opens ? 'does not match' : 'matches'}`);
    if (decrease.test(shown) !== closes)
      failures.push(`${JSON.stringify(probe)}: the formatter ${closes ? 'brings it back' : 'keeps it in'}, ` +
        `decreaseIndentPattern ${closes ? 'does not match' : 'matches'}`);
  });
  const counts = { opens: 0, closes: 0 };
  probes.forEach((_, i) => {
    if (indent(lines[6 * i + 2]) > indent(lines[6 * i + 1])) ++counts.opens;
    if (indent(lines[6 * i + 1]) < 3) ++counts.closes;
  });
  if (counts.opens === 0 || counts.closes === 0) failures.push('no probe opened or closed a block: the probes are wrong');
  if (failures.length > 0) {
    process.stdout.write(`${failures.join('\n')}\n${failures.length} disagreement(s)\n`);
    return 1;
  }
  process.stdout.write(`indent-test: ${probes.length} lines, ${counts.opens} open, ${counts.closes} close, ` +
    'the indentation rules agree with the formatter\n');
  return 0;
}

process.exitCode = main(process.argv.slice(2));
