#!/usr/bin/env bash
# Checks what users of an installed tree rely on: the programs run from it
# and say the version, and the example host builds against it through
# find_package and through pkg-config and converts with its kivconv.
# usage: tools/check-installed.sh PREFIX SOURCE_DIR VERSION
set -euo pipefail
prefix=$1 src=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib=$(ls -d "$prefix"/lib*/ | head -n 1)
lib=${lib%/}

for f in bin/kiv bin/kivfmt bin/kivlex include/kiv.h include/kivconv.h share/man/man1/kiv.1 share/man/man1/kivfmt.1 \
  share/man/man1/kivlex.1 share/doc/kiv/editors.md; do
  test -e "$prefix/$f" || { echo "missing from the install: $f" >&2; exit 1; }
done
printf 'sub s\nx\nendsub\n' > "$work/a.kiv"
"$prefix/bin/kivfmt" "$work/a.kiv" > /dev/null
test "$(cat "$work/a.kiv")" = "$(printf 'sub s\n   x\nendsub')"
test "$(printf 'sub s\nx\nendsub\n' | "$prefix/bin/kiv" fmt)" = "$(printf 'sub s\n   x\nendsub')"
test "$(printf foobar | "$prefix/bin/kiv" conv b64)" = Zm9vYmFy
"$prefix/bin/kivlex" "$src/examples/calc.rules" | grep -q '^Code H genere : $'
test "$("$prefix/bin/kiv" --version)" = "kiv $version"
grep -q "kiv $version" "$prefix/share/man/man1/kiv.1"
grep -q "share/doc/kiv/editors.md" "$prefix/share/man/man1/kiv.1"
test "$(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --modversion kivconv)" = "$version"

expect_conversion() {  # host binary
  test "$(printf foobar | "$1" "$lib/libkivconv.so" str2base64)" = Zm9vYmFy
  test "$(printf 666F6f | "$1" "$lib/libkivconv.so" hex2str)" = foo
}

# A copy of the folder, away from the sources: it must need nothing else.
cp -r "$src/examples/host-project" "$work/host-project"
cmake -S "$work/host-project" -B "$work/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-host" > /dev/null
expect_conversion "$work/cmake-host/kivconv-host"
echo "find_package(Kiv): the example host builds and converts"

export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046
cc -o "$work/pc-host" "$src/examples/host-project/kivconv_host.c" $(pkg-config --cflags --libs kiv) -ldl
expect_conversion "$work/pc-host"
echo "pkg-config kiv: the example host builds and converts"
if command -v python3 > /dev/null; then
  python3 "$src/examples/kivconv_ctypes.py" | grep -q '^ctypes host: ok'
  echo "pkg-config: the ctypes example finds the libraries"
fi
