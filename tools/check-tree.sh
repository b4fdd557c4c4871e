#!/usr/bin/env bash
# docs/tree.md names every source file of the tree, and nothing that is
# gone. Fails naming each file it misses, with the row to add, and each
# name that matches no file.
#
# The files it must name: those git tracks (and the work tree still holds)
# under runtime formatter lexgen conv kiv editors playground bench fuzz
# tools examples cmake docs .ci whose name ends in .c .cc .h .in .inc .sh
# .py .rules .cmake .map .l .re .kiv .js .mjs .ts .lua .vim .el .html or
# .css, or that start with "#!". A folder's CMakeLists.txt is
# summarised by the section of the folder, as tree.md says.
#
# What names a file: a row of a table under a heading whose first word is a
# folder from the repository's root ending in "/" ("## runtime/ — libkiv",
# "### kiv/lsp/", "## ./" for the root). The row's first cell lists names
# separated by ", ", each in backquotes or not, each a path from that
# folder; in a name, * and ? match within one file or folder name, and
# {a,b} either word (kernels_ssse3*.{h,cc}). A table's header row, whose
# first cell is "file", names nothing. Every name must match at least one
# file that git tracks, of any kind.
# usage: tools/check-tree.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
tree=$src/docs/tree.md
git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1 ||
  { echo "check-tree: $src is not a git checkout: no list of tracked files"; exit 77; }
test -f "$tree" || { echo "check-tree: no $tree" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per file, names with a line feed aside.
git -C "$src" ls-files | (cd "$src" && while IFS= read -r f; do
  if [[ -f $f ]]; then printf '%s\n' "$f"; fi  # a file deleted from the work tree is gone
done) > "$work/files"
[[ -s $work/files ]] || { echo "check-tree: git lists no file in $src" >&2; exit 1; }
while IFS= read -r f; do
  case $f in
    runtime/* | formatter/* | lexgen/* | conv/* | kiv/* | editors/* | playground/* | bench/* | fuzz/* | tools/* | examples/* | cmake/* | docs/* | .ci/*) ;;
    *) continue ;;
  esac
  case $f in
    *.c | *.cc | *.h | *.in | *.inc | *.sh | *.py | *.rules | *.cmake | *.map | *.l | *.re | *.kiv | \
    *.js | *.mjs | *.ts | *.lua | *.vim | *.el | *.html | *.css) ;;
    *) [[ $(head -c 2 "$src/$f" | tr -d '\0') == '#!' ]] || continue ;;
  esac
  printf '%s\n' "$f"
done < "$work/files" > "$work/checked"

# Reads the files, then tree.md; prints "section<TAB>FOLDER" for each
# section, "named<TAB>FILE" for each file a name matches and
# "stale<TAB>LINE<TAB>FOLDER<TAB>NAME" for each name that matches none.
awk -F '\t' '
  function glob_to_regex(glob,   re, i, c, braces) {
    re = "^"
    for (i = 1; i <= length(glob); i++) {
      c = substr(glob, i, 1)
      if (c == "*") re = re "[^/]*"
      else if (c == "?") re = re "[^/]"
      else if (c == "{") { re = re "("; braces++ }
      else if (c == "}" && braces) { re = re ")"; braces-- }
      else if (c == "," && braces) re = re "|"
      else if (index("\\.^$+()[]|{}", c)) re = re "\\" c
      else re = re c
    }
    return re "$"
  }
  FNR == NR { files[++count] = $0; next }
  /^#+ / {
    section = $0; sub(/^#+ +/, "", section); sub(/ .*/, "", section); gsub(/`/, "", section)
    in_section = section ~ /\/$/
    folder = (section == "./") ? "" : section
    if (in_section) print "section\t" section
    next
  }
  in_section && /^\|/ {
    cell = $0; sub(/^\| */, "", cell); sub(/ *\|.*/, "", cell); gsub(/`/, "", cell)
    if (cell == "file" || cell ~ /^[-: ]*$/) next
    n = split(cell, names, /, +/)
    for (k = 1; k <= n; k++) {
      re = glob_to_regex(folder names[k]); found = 0
      for (i = 1; i <= count; i++) if (files[i] ~ re) { print "named\t" files[i]; found = 1 }
      if (!found) print "stale\t" FNR "\t" section "\t" names[k]
    }
  }' "$work/files" "$tree" > "$work/read"

status=0
while IFS=$'\t' read -r _ line folder name; do
  echo "docs/tree.md:$line: \"$name\" under the heading of $folder names no file that git tracks ($folder$name):" \
    "fix or remove it" >&2
  status=1
done < <(grep '^stale' "$work/read" || true)
grep '^section' "$work/read" | cut -f 2 > "$work/sections"
grep '^named' "$work/read" | cut -f 2 | sort -u > "$work/named"
while IFS= read -r f; do
  # The deepest section whose folder holds the file, else its own folder
  # as a new section.
  folder=$(awk -v f="$f" '$0 == "./" || index(f, $0) == 1 { if (length($0) > length(best)) best = $0 }
    END { print best }' "$work/sections")
  if [[ -z $folder ]]; then
    folder=$(dirname "$f")/
    echo "docs/tree.md names no $f: add a section \"## $folder\" with a table" \
      "\"| file | holds |\" and the row \"| ${f#"$folder"} | <what it holds> |\"" >&2
  else
    [[ $folder == ./ ]] && rest=$f || rest=${f#"$folder"}
    echo "docs/tree.md names no $f: add the row \"| $rest | <what it holds> |\" to a table" \
      "under the heading of $folder (or its name to a row there, after \", \")" >&2
  fi
  status=1
done < <(sort -u "$work/checked" | comm -23 - "$work/named")
if [[ $status -eq 0 ]]; then
  echo "docs/tree.md names all $(wc -l < "$work/checked") source files, and no file that is gone"
fi
exit $status
