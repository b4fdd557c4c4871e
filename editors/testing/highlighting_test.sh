#!/usr/bin/env bash
# An editor's highlighting of Kiv, set up as docs/editors.md says, against
# the lexer's classes that the language server gives: every byte of each
# source, and of a file holding every word and symbol class of the rule set
# (so that a class added to the lexer, or moved to another type, fails here
# until the editor knows it), must show the class the server gives it.
# Usage: highlighting_test.sh vim|nvim|emacs KIV SOURCE... ; 77 when the
# editor or node is missing.
set -euo pipefail
editor=$1 kiv=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
for program in "$editor" node; do
  if ! command -v "$program" >/dev/null; then
    echo "skipped: $program is not installed (tools/setup.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private home: the editor reads only what the guide puts there.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
  XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$HOME"

# Each word class of kivlex.rules in three letter cases, and beside the
# words that only look like them to a sloppy pattern; each symbol class.
words=$work/every-class.kiv
awk '
  /^#/ || NF < 3 { next }
  { pattern = $0; sub(/^[a-z]+[ \t]+[0-9]+[ \t]+/, "", pattern) }
  pattern ~ /^i"[a-z]+"$/ {
    w = substr(pattern, 3, length(pattern) - 3)
    print w " " toupper(w) " " toupper(substr(w, 1, 1)) substr(w, 2) " " w "x " w "_1 1" w " $" w " " w "." w "(" w ")"
    next
  }
  pattern ~ /^"[^"]+"( \| "[^"]+")*$/ {
    n = split(pattern, parts, / \| /)
    for (i = 1; i <= n; ++i) {
      s = substr(parts[i], 2, length(parts[i]) - 2)
      gsub(/\\\\/, "\\", s)
      symbols = symbols s " "
    }
  }
  END { print symbols; print "x = \"a\\\"b\" & '\''c'\'' // d"; print "1.5 2. .3 $ \"open" }
' "$root/runtime/rules/kivlex.rules" >"$words"
grep -q '^endif ENDIF' "$words" || { echo "no word class read from kivlex.rules" >&2; exit 1; }

cd "$root"
case $editor in
  vim)
    bash -c "$(editors/testing/recipe.sh vim-install)"
    editors/testing/recipe.sh vim-vimrc >"$HOME/.vimrc"
    DUMP=$work/dump timeout 120 vim -N -X -i NONE --not-a-term -c "source $here/dump-vim.vim" \
      "$@" "$words" </dev/null >/dev/null
    names=vim ;;
  nvim)
    bash -c "$(editors/testing/recipe.sh nvim-install)"
    DUMP=$work/dump timeout 120 nvim --headless -i NONE -c "source $here/dump-vim.vim" \
      "$@" "$words" </dev/null
    names=vim ;;
  emacs)
    bash -c "$(editors/testing/recipe.sh emacs-install)"
    mkdir -p "$HOME/.emacs.d"
    editors/testing/recipe.sh emacs-init >"$HOME/.emacs.d/init.el"
    # --batch skips what Emacs does at start before init.el: activating
    # the packages installed.
    DUMP=$work/dump timeout 120 emacs --batch -f package-activate-all -l "$HOME/.emacs.d/init.el" -l "$here/dump-emacs.el" \
      "$@" "$words" </dev/null
    names=emacs ;;
  *) echo "usage: highlighting_test.sh vim|nvim|emacs KIV SOURCE..." >&2; exit 2 ;;
esac
PATH=$(dirname "$kiv"):$PATH node "$here/compare-highlighting.mjs" "$names" "$kiv" "$work/dump" \
  "$@" "$words"
