#!/usr/bin/env bash
# The bytes of two builds side by side, for a change that must keep them:
# kiv fmt (in place, both modes; --check in every output format) and
# kivfmt (both modes) over examples/, the fuzz corpora of the formatter and
# the lexer, and generated sources cut into files (LF and CR LF), and the
# language server's answers to one session over them. Prints one line for
# each comparison; exits 1 at the first difference.
# usage: bench/same_bytes.sh BASELINE_BUILD [BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
base=$1 new=${2:-$root/build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  cp "$f" "$work/src/f$n.kiv"
done < <(find "$root/examples" "$root/fuzz/corpus/format" "$root/fuzz/corpus/lex" -type f -print0 | sort -z)
bash "$root/bench/kiv_source.sh" 1 | split -l 150 - "$work/src/gen"
for f in "$work"/src/gen*; do
  mv "$f" "$f.kiv"
  sed 's/$/\r/' "$f.kiv" > "${f}crlf.kiv"
done
# A folder whose settings tell its files apart by name, in a git work tree
# with rules of its own.
mkdir "$work/src/cfg"
cp "$work"/src/f*.kiv "$work"/src/genaa*.kiv "$work/src/cfg/"
printf '[*.kiv]\ninsert_final_newline = true\n[*crlf.kiv]\nkiv_aligned_comments = true\n' > "$work/src/cfg/.editorconfig"
printf '[f1*.kiv]\nignore = true\n[{f2,f3}.kiv]\ninsert_final_newline = false\n' >> "$work/src/cfg/.editorconfig"
git -C "$work/src/cfg" init -q && printf 'f4.kiv\n' > "$work/src/cfg/.gitignore"
count=$(find "$work/src" -name '*.kiv' -type f | wc -l)

same() {  # what, file a, file b
  if cmp -s "$2" "$3"; then echo "same: $1"; else echo "DIFFERENT: $1"; exit 1; fi
}

for mode in "" --aligned; do
  for side in base new; do
    rm -rf "$work/$side" && cp -r "$work/src" "$work/$side"
    build=$base && [ $side = new ] && build=$new
    (cd "$work/$side" && { "$build/kiv/kiv" fmt $mode . 2>&1; echo "status $?"; } > "../$side.fmt")
    for format in text github json; do
      (cd "$work/src" && { "$build/kiv/kiv" fmt $mode --check --output-format=$format . 2>&1
        echo "status $?"; } > "../$side.$format")
    done
  done
  diff -r "$work/base" "$work/new" > /dev/null && echo "same: kiv fmt $mode, $count files" ||
    { echo "DIFFERENT: kiv fmt $mode"; exit 1; }
  same "kiv fmt $mode messages" "$work/base.fmt" "$work/new.fmt"
  for format in text github json; do
    same "kiv fmt $mode --check --output-format=$format" "$work/base.$format" "$work/new.$format"
  done
done
for option in -kiv -kiva; do
  for f in "$work"/src/*.kiv "$work"/src/cfg/*.kiv; do
    for side in base new; do
      build=$base && [ $side = new ] && build=$new
      cp "$f" "$work/one.$side"
      "$build/formatter/kivfmt" $option "$work/one.$side" > /dev/null 2>&1 || true
    done
    cmp -s "$work/one.base" "$work/one.new" || { echo "DIFFERENT: kivfmt $option $f"; exit 1; }
  done
  echo "same: kivfmt $option, $count files"
done
# One language server session: each file opened, formatted, its tokens and
# folds asked for.
python3 - "$work/src" > "$work/session" << 'PY' || { echo "no session made"; exit 1; }
import json, os, sys
def send(o):
    body = json.dumps(o)
    sys.stdout.write("Content-Length: %d\r\n\r\n%s" % (len(body.encode()), body))
send({"jsonrpc": "2.0", "id": 0, "method": "initialize", "params": {"capabilities": {}}})
send({"jsonrpc": "2.0", "method": "initialized", "params": {}})
n = 1
for name in sorted(n for n in os.listdir(sys.argv[1]) if n.endswith(".kiv")):
    text = open(os.path.join(sys.argv[1], name), encoding="latin-1").read()
    uri = "file:///w/" + name
    send({"jsonrpc": "2.0", "method": "textDocument/didOpen", "params": {"textDocument": {"uri": uri, "languageId": "kiv", "version": 1, "text": text}}})
    for method, extra in (("textDocument/formatting", {"options": {"tabSize": 3, "insertSpaces": True}}),
                          ("textDocument/semanticTokens/full", {}), ("textDocument/foldingRange", {}),
                          ("textDocument/documentSymbol", {})):
        params = {"textDocument": {"uri": uri}}
        params.update(extra)
        send({"jsonrpc": "2.0", "id": n, "method": method, "params": params})
        n += 1
send({"jsonrpc": "2.0", "id": n, "method": "shutdown"})
send({"jsonrpc": "2.0", "method": "exit"})
PY
for side in base new; do
  build=$base && [ $side = new ] && build=$new
  "$build/kiv/kiv" lsp < "$work/session" > "$work/$side.lsp" 2>&1 || true
done
same "kiv lsp session, $count documents ($(wc -c < "$work/new.lsp") bytes of answers)" "$work/base.lsp" "$work/new.lsp"
