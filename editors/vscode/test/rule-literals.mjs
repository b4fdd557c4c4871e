import { readFileSync } from 'node:fs';

const kEscapes = { n: '\n', t: '\t', r: '\r' };

// A literal's bytes as the rule language reads its escapes.
const unescaped = (body) =>
  body.replace(/\\(x[0-9A-Fa-f]{2}|.)/g, (_, e) =>
    e.length === 3 ? String.fromCharCode(parseInt(e.slice(1), 16)) : kEscapes[e] ?? e);

// The literals of a rule set's classes whose pattern is nothing else (a
// word, a sign, or a choice of them), unescaped; those that hold a control
// byte, which no source line shows as such, are left out.
export function literalsOf(rulesFile) {
  const literal = /i?"((?:[^"\\]|\\.)*)"/g;
  const choice = /^\s*[A-Za-z_]\w*\s+\d+\s+(i?"(?:[^"\\]|\\.)*"(?:\s*\|\s*i?"(?:[^"\\]|\\.)*")*)\s*$/;
  const words = [];
  for (const line of readFileSync(rulesFile, 'utf8').split('\n')) {
    const m = choice.exec(line);
    if (!m) continue;
    for (const [, body] of m[1].matchAll(literal)) words.push(unescaped(body));
  }
  return words.filter((w) => !/[\x00-\x1f\x7f]/.test(w));
}
