// kiv in a page or in Node.js: kiv fmt's bytes, the server's highlighting
// and kiv conv's conversions, from kiv.wasm beside this file. The same file
// serves both: Node.js reads the module's bytes, a browser fetches them.

const wasmUrl = new URL('./kiv.wasm', import.meta.url);
const encoder = new TextEncoder();
// A byte order mark is text like any other: kiv fmt keeps it in front.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

async function compiled() {
  if (wasmUrl.protocol === 'file:') {
    // Node.js's fetch takes no file: URL; its file system does.
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(wasmUrl));
  }
  const response = await fetch(wasmUrl);
  if (!response.ok) throw new Error(`kiv.wasm introuvable (${response.status})`);
  // Compiled as it arrives when served as WebAssembly, after otherwise.
  if (response.headers.get('content-type') === 'application/wasm')
    return WebAssembly.compileStreaming(response);
  return WebAssembly.compile(await response.arrayBuffer());
}

// The system calls the module imports: it reads no environment variable,
// and a process's end is a fault of the module, told as one.
function imports() {
  return {
    env: { emscripten_notify_memory_growth() {} },
    wasi_snapshot_preview1: {
      environ_sizes_get(count, size) {
        const view = new DataView(current.exports.memory.buffer);
        view.setUint32(count, 0, true);
        view.setUint32(size, 0, true);
        return 0;
      },
      environ_get() {
        return 0;
      },
      proc_exit(status) {
        throw new WebAssembly.RuntimeError(`kiv.wasm s'est arrete (statut ${status})`);
      },
    },
  };
}

let module = null;
let current = null; // the instance every call goes to

function instantiate() {
  current = new WebAssembly.Instance(module, imports());
  current.exports._initialize();
}

// Runs `call` on the instance; a trap inside it (memory exhausted on the
// way, a fault) leaves the module's memory in no known state, so a fresh
// instance takes its place before the trap is told as an Error.
function guarded(call) {
  try {
    return call(current.exports);
  } catch (thrown) {
    if (thrown instanceof WebAssembly.RuntimeError || thrown instanceof RangeError) {
      instantiate();
      throw new Error(`kiv.wasm : ${thrown.message}`);
    }
    throw thrown;
  }
}

// Addresses and sizes come back from the module as signed 32-bit numbers:
// read unsigned, so that memory past 2 GiB is reached too.
function bytes(x, at, size) {
  return new Uint8Array(x.memory.buffer, at >>> 0, size >>> 0);
}

function resultBytes(x) {
  return bytes(x, x.kiv_result_bytes(), x.kiv_result_size());
}

function resultText(x) {
  return decoder.decode(resultBytes(x));
}

function resultNumbers(x) {
  return new Int32Array(x.memory.buffer, x.kiv_result_numbers() >>> 0, x.kiv_result_count() >>> 0);
}

// Copies `source` (a string or a Uint8Array) into the module's memory and
// hands `use` its address and size; the copy is released after.
function withSource(x, source, use) {
  let size;
  let at;
  // Room for `n` bytes in the module's memory, which holds 4 GiB at most.
  const reserve = (n) => {
    const room = n < 2 ** 32 ? x.kiv_reserve(n) >>> 0 : 0;
    if (room === 0) throw new Error('memoire insuffisante');
    return room;
  };
  if (typeof source === 'string') {
    // Three bytes at most for each UTF-16 code unit.
    const room = source.length * 3;
    at = reserve(room);
    size = encoder.encodeInto(source, bytes(x, at, room)).written;
  } else if (source instanceof Uint8Array) {
    size = source.length;
    at = reserve(size);
    bytes(x, at, size).set(source);
  } else {
    throw new TypeError('la source doit etre une chaine ou un Uint8Array');
  }
  try {
    return use(at, size);
  } finally {
    x.kiv_release(at);
  }
}

const finalNewlines = new Map([
  [undefined, -1],
  [null, -1],
  [true, 1],
  [false, 0],
]);

// The messages of the calls from here on in the language of the tag
// `locale` ("en", "en-US", "fr"): English or French, as kiv speaks; French
// for any other tag, or none.
function speak(x, locale) {
  if (locale !== undefined && typeof locale !== 'string')
    throw new TypeError('locale doit etre une chaine, comme "en-US"');
  withSource(x, locale ?? '', (at, size) => x.kiv_language(at, size));
}

function format(source, { aligned = false, finalNewline, locale } = {}) {
  if (!finalNewlines.has(finalNewline))
    throw new TypeError('finalNewline doit etre true, false ou absent');
  const asString = typeof source === 'string';
  return guarded((x) =>
    withSource(x, source, (at, size) => {
      speak(x, locale);
      const status = x.kiv_format(at, size, aligned ? 1 : 0, finalNewlines.get(finalNewline),
        asString ? 1 : 0);
      if (status !== 0) throw new Error(resultText(x));
      const text = asString ? resultText(x) : resultBytes(x).slice();
      const numbers = resultNumbers(x);
      const messages = decoder
        .decode(bytes(x, x.kiv_result_messages(), x.kiv_result_messages_size()))
        .split('\n')
        .slice(1);
      const warnings = messages.map((message, n) => ({
        line: numbers[2 * n],
        column: numbers[2 * n + 1],
        message,
      }));
      return { text, warnings };
    }),
  );
}

let tokenTypes = [];

function tokens(source) {
  const asString = typeof source === 'string';
  return guarded((x) =>
    withSource(x, source, (at, size) => {
      if (x.kiv_tokens(at, size, asString ? 1 : 0) !== 0) throw new Error(resultText(x));
      const numbers = resultNumbers(x);
      const found = new Array(numbers.length / 4);
      for (let n = 0, i = 0; i < numbers.length; ++n, i += 4)
        found[n] = {
          line: numbers[i],
          column: numbers[i + 1],
          length: numbers[i + 2],
          type: tokenTypes[numbers[i + 3]],
        };
      return found;
    }),
  );
}

function conv(op, input, { locale } = {}) {
  if (!(input instanceof Uint8Array)) throw new TypeError('conv prend un Uint8Array');
  const name = encoder.encode(String(op));
  return guarded((x) =>
    withSource(x, name, (nameAt, nameSize) =>
      withSource(x, input, (at, size) => {
        speak(x, locale);
        const status = x.kiv_conv(nameAt, nameSize, at, size);
        if (status === -1)
          throw new Error(`conversion inconnue : ${op} (hex, unhex, b64 ou unb64)`);
        if (status !== 0) throw new Error(resultText(x));
        return resultBytes(x).slice();
      }),
    ),
  );
}

// Compiles and instantiates kiv.wasm once; every later call returns the
// same object.
let loaded = null;
export function load() {
  loaded ??= (async () => {
    module = await compiled();
    instantiate();
    const x = current.exports;
    x.kiv_version();
    const version = resultText(x);
    x.kiv_token_types();
    tokenTypes = resultText(x).split('\n').slice(0, -1);
    return Object.freeze({ version, format, tokens, conv, tokenTypes: Object.freeze([...tokenTypes]) });
  })();
  return loaded;
}
