// The playground: the source as typed, kiv fmt's text of it, its warnings
// and a diff, all from kiv.mjs; the source is kept in the page's address.
import { load } from './kiv.mjs';

const $ = (id) => document.getElementById(id);
const source = $('source');
const colours = $('colours');
const formatted = $('formatted');
const diff = $('diff');
const diagnostics = $('diagnostics');
const aligned = $('aligned');
const finalNewline = $('final-newline');
const showDiff = $('show-diff');

// The page's own words in the language of its messages: English where the
// browser asks for it, French, the system's own voice, otherwise.
if (/^en(-|_|$)/i.test(navigator.language)) {
  document.documentElement.lang = 'en';
  for (const e of document.querySelectorAll('[data-en]')) e.textContent = e.dataset.en;
  for (const e of document.querySelectorAll('[data-en-label]'))
    e.setAttribute('aria-label', e.dataset.enLabel);
}

const example = `// A Kiv program, formatted as you type.
library stock
sub report(items, limit)
declare total = 0 // running sum
foreach item in items
if item.qty < limit then
echo "low: " & item.name
else
total = total + item.qty
endif
endfor
return total
endsub
end
`;

// The address: #code= and the source's UTF-8 bytes deflated raw (RFC 1951)
// and base64url-encoded without padding, then &aligned=1 and &final=true
// or false when set. Old links keep opening: the names only ever grow.
async function deflated(text) {
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate-raw'));
  const bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

async function inflated(code) {
  const binary = atob(code.replace(/-/g, '+').replace(/_/g, '/'));
  const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
  const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('deflate-raw'));
  return new Response(stream).text();
}

async function fromAddress() {
  const fields = new URLSearchParams(location.hash.slice(1));
  aligned.checked = fields.get('aligned') === '1';
  finalNewline.value = ['true', 'false'].includes(fields.get('final')) ? fields.get('final') : '';
  const code = fields.get('code');
  if (code === null) return example;
  try {
    return await inflated(code);
  } catch {
    return example; // a link cut short: the example rather than nothing
  }
}

// The address follows the source one deflate at a time, each of the text
// as it is when it starts: a burst of keystrokes costs one or two.
let addressWrite = Promise.resolve();
let addressQueued = false;
function toAddress() {
  if (addressQueued) return;
  addressQueued = true;
  addressWrite = addressWrite.then(async () => {
    addressQueued = false;
    const fields = new URLSearchParams();
    fields.set('code', await deflated(source.value));
    if (aligned.checked) fields.set('aligned', '1');
    if (finalNewline.value) fields.set('final', finalNewline.value);
    history.replaceState(null, '', `#${fields}`);
  });
}

function escaped(text) {
  return text.replace(/[&<>]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : '&gt;'));
}

// The colours: each line's tokens are kept while the line stays as it
// was, and only the lines in view are lexed and drawn under the textarea,
// so that a keystroke costs a screenful, however long the source. The
// lexer reads each line alone, so lines lexed apart get their own tokens.
let lines = [];
let tokensByLine = [];
let lineHeight = 20;

// Keeps the tokens of the lines before and after the edit that made
// `now` of the previous lines.
function keepTokens(now) {
  let front = 0;
  const most = Math.min(lines.length, now.length);
  while (front < most && lines[front] === now[front]) ++front;
  let back = 0;
  while (back < most - front && lines[lines.length - 1 - back] === now[now.length - 1 - back]) ++back;
  tokensByLine = [
    ...tokensByLine.slice(0, front),
    ...new Array(now.length - front - back),
    ...tokensByLine.slice(lines.length - back),
  ];
  lines = now;
}

// Lexes the lines of [first, last) not lexed yet, in one call: after an
// empty first line, so that a byte order mark starts no line but the
// source's first.
function lexLines(first, last) {
  const missing = [];
  for (let n = first; n < last; ++n) if (tokensByLine[n] === undefined) missing.push(n);
  if (missing.length === 0) return;
  for (const n of missing) tokensByLine[n] = [];
  const text = (missing[0] === 0 ? '' : '\n') + missing.map((n) => lines[n]).join('\n');
  const shift = missing[0] === 0 ? 1 : 2;
  for (const t of kiv.tokens(text)) tokensByLine[missing[t.line - shift]].push(t);
}

function drawColours() {
  const first = Math.max(0, Math.floor(source.scrollTop / lineHeight) - 2);
  const last = Math.min(lines.length, first + Math.ceil(source.clientHeight / lineHeight) + 4);
  lexLines(first, last);
  let html = '';
  for (let n = first; n < last; ++n) {
    const line = lines[n];
    let at = 0;
    for (const t of tokensByLine[n]) {
      const start = t.column - 1;
      html += escaped(line.slice(at, start));
      html += `<span class="t-${t.type}">${escaped(line.slice(start, start + t.length))}</span>`;
      at = start + t.length;
    }
    html += escaped(line.slice(at)) + '\n';
  }
  const view = document.createElement('div');
  view.className = 'lines';
  view.innerHTML = html;
  view.style.transform = `translate(${-source.scrollLeft}px, ${first * lineHeight - source.scrollTop}px)`;
  colours.replaceChildren(view);
}

// The formatted text in blocks of lines, each rewritten only when its text
// changes and laid out only when in view (style.css): a keystroke in a
// long source redraws a block or two. The blocks' texts join into the
// text.
const blockLines = 64;
function drawFormatted(text) {
  const all = text.split('\n');
  const count = Math.ceil(all.length / blockLines);
  for (let b = 0; b < count; ++b) {
    const end = (b + 1) * blockLines;
    const piece = all.slice(b * blockLines, end).join('\n') + (end < all.length ? '\n' : '');
    const block = formatted.children[b] ?? formatted.appendChild(document.createElement('div'));
    if (block.textContent !== piece) block.textContent = piece;
  }
  while (formatted.children.length > count) formatted.lastElementChild.remove();
}

// Lines paired by their number: the engine changes a line's blanks, never
// the count of lines, so each changed line shows beside its new form.
function drawDiff(before, after) {
  const a = before.split('\n');
  const b = after.split('\n');
  let html = '';
  for (let n = 0; n < Math.max(a.length, b.length); ++n) {
    if (a[n] === b[n]) continue;
    const number = String(n + 1).padStart(5);
    if (n < a.length) html += `<span class="del">${number} - ${escaped(a[n])}</span>\n`;
    if (n < b.length) html += `<span class="add">${number} + ${escaped(b[n])}</span>\n`;
  }
  diff.innerHTML = html;
}

// The offset in the textarea of a line and column counted from 1, the
// column in UTF-16 code units, as kiv.mjs gives them for a string.
function offsetOf(line, column) {
  let offset = 0;
  for (let n = 0; n < line - 1 && n < lines.length; ++n) offset += lines[n].length + 1;
  return offset + column - 1;
}

function drawDiagnostics(warnings) {
  diagnostics.replaceChildren(
    ...warnings.map((w) => {
      const item = document.createElement('li');
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = `${w.line}:${w.column} ${w.message}`;
      button.addEventListener('click', () => {
        const at = offsetOf(w.line, w.column);
        source.focus();
        source.setSelectionRange(at, at);
        source.scrollTop = Math.max(0, (w.line - 1) * lineHeight - source.clientHeight / 2);
        drawColours();
      });
      item.append(button);
      return item;
    }),
  );
}

let kiv = null;

function update() {
  const text = source.value;
  keepTokens(text.split('\n'));
  let result;
  try {
    result = kiv.format(text, {
      aligned: aligned.checked,
      finalNewline: finalNewline.value === '' ? undefined : finalNewline.value === 'true',
      locale: navigator.language,
    });
  } catch (e) {
    // A source the module cannot format (memory): said where warnings go.
    result = { text: '', warnings: [{ line: 1, column: 1, message: e.message }] };
  }
  drawFormatted(result.text);
  drawDiagnostics(result.warnings);
  drawColours();
  diff.hidden = !showDiff.checked;
  formatted.hidden = showDiff.checked;
  if (showDiff.checked) drawDiff(text, result.text);
}

async function start() {
  const [k, text] = await Promise.all([load(), fromAddress()]);
  kiv = k;
  $('version').textContent = kiv.version;
  lineHeight = parseFloat(getComputedStyle(source).lineHeight) || lineHeight;
  source.value = text;
  update();
  source.addEventListener('input', () => {
    update();
    toAddress();
  });
  source.addEventListener('scroll', drawColours);
  for (const control of [aligned, finalNewline, showDiff])
    control.addEventListener('change', () => {
      update();
      toAddress();
    });
  new ResizeObserver(drawColours).observe(source);
  // Ready: for the tests to wait on, and the time it took to measure.
  document.documentElement.dataset.ready = '';
  performance.mark('kiv-ready');
}

start();
