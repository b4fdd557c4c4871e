#!/usr/bin/env bash
# Checks what users of an installed tree rely on: the programs run from it
# and say the version, no installed file carries a runpath, and the example
# host builds against it through find_package and through pkg-config and
# converts with its kivconv.
# usage: tools/check-installed.sh ROOT PREFIX SOURCE_DIR VERSION
# The tree was installed for PREFIX and lies under ROOT (empty for a tree
# installed where it runs, a scratch root for packages unpacked as the
# system would hold them).
set -euo pipefail
root=$1 prefix=$2 src=$3 version=$4
tree=$root$prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# lib/ from the source route, lib/<multiarch>/ from the packages.
lib=$(find "$tree" -name libkiv.so -printf '%h\n' -quit)
test -n "$lib" || { echo "no libkiv.so under $tree" >&2; exit 1; }
# Nothing installed names where libkiv lies: the loader finds it through
# its own path, which the scratch tree joins here.
export LD_LIBRARY_PATH=$lib

for f in bin/kiv bin/kivfmt bin/kivlex include/kiv.h include/kivconv.h share/doc/kiv/editors.md \
  share/doc/kiv/kiv-problem-matcher.json share/bash-completion/completions/kiv \
  share/zsh/vendor-completions/_kiv share/fish/vendor_completions.d/kiv.fish \
  share/locale/en/LC_MESSAGES/kiv.mo; do
  test -e "$tree/$f" || { echo "missing from the install: $f" >&2; exit 1; }
done
for page in kiv kivfmt kivlex; do  # compressed in the packages
  man=$tree/share/man/man1/$page.1
  test -e "$man" || test -e "$man.gz" || { echo "missing from the install: man page $page" >&2; exit 1; }
done

no_runpath() {  # ELF file...
  local f
  for f in "$@"; do
    if readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)'; then
      echo "$f carries a runpath" >&2
      return 1
    fi
  done
}
no_runpath "$tree"/bin/* "$lib"/libkiv*.so.*

printf 'sub s\nx\nendsub\n' > "$work/a.kiv"
"$tree/bin/kivfmt" "$work/a.kiv" > /dev/null
test "$(cat "$work/a.kiv")" = "$(printf 'sub s\n   x\nendsub')"
test "$(printf 'sub s\nx\nendsub\n' | "$tree/bin/kiv" fmt)" = "$(printf 'sub s\n   x\nendsub')"
test "$(printf foobar | "$tree/bin/kiv" conv b64)" = Zm9vYmFy
"$tree/bin/kivlex" "$src/examples/calc.rules" | grep -q '^Code H genere : $'
test "$("$tree/bin/kiv" --version)" = "kiv $version"
# kiv finds its catalog beside itself, wherever the tree lies; French
# stays the default.
test "$(env LANG=C.UTF-8 LANGUAGE=en "$tree/bin/kiv" fmt --bogus 2>&1 | head -1)" = "kiv fmt: unknown option '--bogus'"
test "$(env -u LANGUAGE LC_ALL=C "$tree/bin/kiv" fmt --bogus 2>&1 | head -1)" = "kiv fmt: option inconnue '--bogus'"
zcat -f "$tree/share/man/man1/kiv.1"* | grep -q "kiv $version"
zcat -f "$tree/share/man/man1/kiv.1"* | grep -q "share/doc/kiv/editors.md"

# The pkg-config files name PREFIX: the sysroot puts ROOT before their paths.
export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
test "$(pkg-config --modversion kivconv)" = "$version"
if pkg-config --libs kiv kivconv | grep -e '-rpath'; then
  echo "pkg-config hands consumers a runpath" >&2
  exit 1
fi

expect_conversion() {  # host binary
  no_runpath "$1"
  test "$(printf foobar | "$1" "$lib/libkivconv.so" str2base64)" = Zm9vYmFy
  test "$(printf 666F6f | "$1" "$lib/libkivconv.so" hex2str)" = foo
}

# CMake adds its own build runpath only for libraries outside the loader's
# directories, as PREFIX may be here and /usr is not: the host is built as
# it is against /usr, so that a runpath can only come from the package.
# A copy of the folder, away from the sources: it must need nothing else.
cp -r "$src/examples/host-project" "$work/host-project"
cmake -S "$work/host-project" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$tree" \
  -DCMAKE_SKIP_BUILD_RPATH=ON > /dev/null
cmake --build "$work/cmake-host" > /dev/null
expect_conversion "$work/cmake-host/kivconv-host"
echo "find_package(Kiv): the example host builds and converts"

# shellcheck disable=SC2046
cc -o "$work/pc-host" "$src/examples/host-project/kivconv_host.c" $(pkg-config --cflags --libs kiv) -ldl
expect_conversion "$work/pc-host"
echo "pkg-config kiv: the example host builds and converts"
if command -v python3 > /dev/null; then
  python3 "$src/examples/kivconv_ctypes.py" | grep -q '^ctypes host: ok'
  echo "pkg-config: the ctypes example finds the libraries"
fi
