#!/usr/bin/env bash
# The rooms' boundaries hold: no include climbs out of its file's folder
# ("../", which the compiler resolves before any include root), and a real
# file of a room, given an include that
# points up or sideways, is refused by the compiler with the very command
# the build gives it, whether the header is named bare, with its folder or
# from the repository's root. The file untouched must compile first, so a
# command that cannot compile anything never passes for a refusal. The
# includes are planted in a scratch copy of the tree git knows, never in
# the sources or the build tree.
# usage: tools/check-boundaries.sh SOURCE_DIR BUILD_DIR PYTHON   (BUILD_DIR holds compile_commands.json)
set -euo pipefail
src=$(cd "$1" && pwd) build=$(cd "$2" && pwd) python=$3
commands=$build/compile_commands.json
test -f "$commands" || { echo "check-boundaries: no $commands" >&2; exit 1; }
git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1 ||
  { echo "check-boundaries: $src is not a git checkout: no tree to copy"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scratch=$work/tree
mkdir "$scratch"
git -C "$src" ls-files -z |
  (cd "$src" && while IFS= read -r -d '' f; do
    if [[ -e $f ]]; then printf '%s\0' "$f"; fi  # a file deleted from the work tree is not copied
  done) |
  tar -C "$src" --null -T - -cf - | tar -C "$scratch" -xf -

# The command of one file (a path from the source root), split into words,
# its source paths moved to the scratch copy (those of the build tree, even
# inside the source tree, stay: generated headers are not copied), its
# output dropped and -fsyntax-only added.
command_of() {  # file
  "$python" - "$commands" "$src" "$build" "$scratch" "$1" <<'EOF'
import json, shlex, sys
commands, src, build, scratch, file = sys.argv[1:]
entries = [e for e in json.load(open(commands)) if e["file"] == f"{src}/{file}"]
if len(entries) != 1:
    sys.exit(f"check-boundaries: {len(entries)} commands for {file} in {commands}")
words = entries[0]["arguments"] if "arguments" in entries[0] else shlex.split(entries[0]["command"])
moved = []
skip = False
for word in words:
    if skip:
        skip = False
        continue
    if word == "-o":
        skip = True
        continue
    word = word.replace(build, "\0").replace(src + "/", scratch + "/").replace("\0", build)
    moved.append(word)
moved.insert(1, "-fsyntax-only")
sys.stdout.write("\0".join(moved) + "\0")
EOF
}

failures=0
# Compiles `file` of the scratch copy as the build does; its output is in
# $work/compiler.log. Runs from the command's directory, the build tree.
compile() {  # file
  local words
  mapfile -d '' words < <(command_of "$1")
  [[ ${#words[@]} -gt 0 ]] || { echo "check-boundaries: no command for $1" >&2; exit 1; }
  (cd "$build" && "${words[@]}") > "$work/compiler.log" 2>&1
}

# The untouched file compiles, then each spelling of `header` (a path from
# the repository's root) planted at its top is refused because no include
# root of the room reaches it.
check_file() {  # file direction header
  local file=$1 direction=$2 header=$3 spelling original
  # A header that is gone is never found, wherever it lies.
  [[ -f $scratch/$header ]] || { echo "check-boundaries: no $header in the tree to plant" >&2; exit 1; }
  if compile "$file"; then
    echo "$file: untouched: compiles (control)"
  else
    cat "$work/compiler.log"
    echo "$file: untouched: DOES NOT COMPILE: the command proves nothing"
    failures=$((failures + 1))
    return
  fi
  original=$work/original
  cp "$scratch/$file" "$original"
  for spelling in "$(basename "$header")" "$(basename "$(dirname "$header")")/$(basename "$header")" "$header"; do
    { printf '#include "%s"\n' "$spelling"; cat "$original"; } > "$scratch/$file"
    if compile "$file"; then
      echo "$file: $direction #include \"$spelling\": COMPILES: a hole in the boundaries"
      failures=$((failures + 1))
    elif grep -qF -e "fatal error: $spelling: No such file or directory" -e "fatal error: '$spelling' file not found" \
      "$work/compiler.log"; then  # g++'s words, clang's
      echo "$file: $direction #include \"$spelling\": refused, not found"
    else
      # Found, then failed for another reason: the header was reached.
      cat "$work/compiler.log"
      echo "$file: $direction #include \"$spelling\": FOUND, then refused for another reason"
      failures=$((failures + 1))
    fi
  done
  cp "$original" "$scratch/$file"
}

# The one spelling no include root can refuse: a path that climbs out of
# the including file's own folder, which the compiler searches first.
climbing=$(cd "$src" && git grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' -- \
  runtime formatter lexgen conv kiv bench fuzz examples || true)
if [[ -n $climbing ]]; then
  printf '%s\n' "$climbing"
  echo "check-boundaries: an include climbs out of its folder: name the header from an include root"
  failures=$((failures + 1))
else
  echo "no include climbs out of its folder (\"../\")"
fi

check_file kiv/text/block_check.cc up kiv/project/include/project/settings.h
check_file kiv/fmt/fmt_command.cc sideways kiv/lsp/include/lsp/server.h
check_file runtime/records/dyn_core.cc up runtime/files/file_io.h
check_file runtime/files/dyn_file.cc sideways runtime/lexing/byte_runs.h

if [[ $failures -ne 0 ]]; then
  echo "check-boundaries: $failures case(s) failed" >&2
  exit 1
fi
