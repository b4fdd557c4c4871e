#!/usr/bin/env bash
# Gathers kiv's messages from its sources into the template po/kiv.pot and
# merges it into po/en.po: a new message comes in untranslated, a changed
# one fuzzy, a gone one obsolete, for a translator to settle. With OUT, the
# two files are written there and the tree is left alone (for the check).
# usage: tools/update-catalog.sh [OUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po}
cd "$root"
# Every source of kiv but its tests (those git tracks, in a clone; every
# one, in an unpacked source tarball), in an order that does not depend on
# the file system.
if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  listed=$(git ls-files 'kiv/*.cc' 'kiv/*.h')
else
  listed=$(find kiv -name '*.cc' -o -name '*.h')
fi
mapfile -t sources < <(grep -v -e '_test\.cc$' -e '^kiv/testing/' <<< "$listed" | LC_ALL=C sort)
[[ ${#sources[@]} -gt 0 ]] || { echo "update-catalog: no source of kiv found under $root" >&2; exit 1; }
xgettext --language=C++ --from-code=UTF-8 --package-name=kiv --msgid-bugs-address=maintainers@kiv-lang.org \
  --keyword= --keyword=translated --keyword=translated_with --keyword=message_id \
  --flag=translated_with:1:c-format --flag=message_id:1:c-format \
  --add-location=file --sort-by-file --width=79 -o "$out/kiv.pot.new" "${sources[@]}"
# The date of the run changes nothing that matters: kept out, so that an
# unchanged template is the same file.
sed '/^"POT-Creation-Date: /d' "$out/kiv.pot.new" > "$out/kiv.pot"
rm -f "$out/kiv.pot.new"
if [[ $out != "$root/po" ]]; then cp po/en.po "$out/en.po"; fi
msgmerge --quiet --update --backup=none --no-fuzzy-matching --add-location=file --sort-by-file \
  --width=79 "$out/en.po" "$out/kiv.pot"
