#!/usr/bin/env bash
# kiv's catalog is complete and current: the template is what xgettext
# makes of the sources now, po/en.po is that template merged (no message
# missing, none left over), and every entry is translated, none fuzzy or
# obsolete, with the format directives of its message (msgfmt --check).
# usage: tools/check-catalog.sh SOURCE_DIR
set -euo pipefail
root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "check-catalog: $*" >&2; failed=1; }

bash "$root/tools/update-catalog.sh" "$scratch" 2> "$scratch/update.log" ||
  { cat "$scratch/update.log" >&2; fail "the catalog could not be gathered"; exit 1; }
diff -u "$root/po/kiv.pot" "$scratch/kiv.pot" > "$scratch/pot.diff" ||
  { cat "$scratch/pot.diff" >&2; fail "po/kiv.pot is not the sources' template: run tools/update-catalog.sh"; }
diff -u "$root/po/en.po" "$scratch/en.po" > "$scratch/po.diff" ||
  { cat "$scratch/po.diff" >&2; fail "po/en.po is not merged with the sources' messages: run tools/update-catalog.sh, then translate"; }
for kind in untranslated only-fuzzy only-obsolete; do
  # Unwrapped, each message's msgid is one line; the header's is empty.
  entries=$(msgattrib --"$kind" --no-wrap "$scratch/en.po" | grep -c '^msgid ".' || true)
  [[ $entries -eq 0 ]] ||
    { msgattrib --"$kind" "$scratch/en.po" >&2; fail "po/en.po has entries $kind (after merging with the sources)"; }
done
msgfmt --check --output-file=/dev/null "$scratch/en.po" || fail "msgfmt --check refuses po/en.po"
[[ $failed -eq 0 ]] || exit 1
echo "check-catalog: $(msgattrib --translated --no-wrap "$scratch/en.po" | grep -c '^msgid ".') messages, all translated"
