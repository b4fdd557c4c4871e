#!/usr/bin/env python3
"""Writes the entries of a gettext catalog (po/en.po) as the rows of a C++
table, {"message", "translation"}, for a build that has no C library
catalogs (the playground's module). The strings keep the catalog's own C
escapes, which C++ reads alike; the header, untranslated and fuzzy entries
are left out, as msgfmt leaves them out of a compiled catalog.
usage: tools/catalog-table.py CATALOG.po OUT.inc"""
import re
import sys


def entries(lines):
    """Yields (msgid, msgstr, fuzzy) with each string as its quoted pieces."""
    entry = {"msgid": [], "msgstr": []}
    field = None
    fuzzy = False
    for line in lines + [""]:
        line = line.rstrip("\n")
        if line.startswith("#,") and "fuzzy" in line:
            fuzzy = True
        elif m := re.match(r'^(msgid|msgstr) (".*")$', line):
            if m.group(1) == "msgid" and entry["msgstr"]:
                yield entry["msgid"], entry["msgstr"], fuzzy
                entry = {"msgid": [], "msgstr": []}
                fuzzy = False
            field = m.group(1)
            entry[field].append(m.group(2))
        elif line.startswith('"') and field:
            entry[field].append(line)
        elif line.strip() == "" and entry["msgstr"]:
            yield entry["msgid"], entry["msgstr"], fuzzy
            entry = {"msgid": [], "msgstr": []}
            field = None
            fuzzy = False
        elif line.startswith("#~"):
            field = None  # an obsolete entry is no message


def empty(pieces):
    return all(p == '""' for p in pieces)


def main():
    catalog, out = sys.argv[1:]
    with open(catalog, encoding="utf-8") as f:
        lines = f.readlines()
    rows = [
        f"    {{{' '.join(msgid)}, {' '.join(msgstr)}}},\n"
        for msgid, msgstr, fuzzy in entries(lines)
        if not empty(msgid) and not empty(msgstr) and not fuzzy
    ]
    if not rows:
        sys.exit(f"catalog-table: no translated entry in {catalog}")
    with open(out, "w", encoding="utf-8") as f:
        f.write(f"// Made by tools/catalog-table.py from {catalog.rsplit('/', 1)[-1]}: do not edit.\n")
        f.writelines(rows)


main()
