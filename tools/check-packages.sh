#!/usr/bin/env bash
# Builds the Debian packages as Debian builds them, from a clean export of
# the tree, and checks them: lintian, the hardening flags of every compile
# and link and of every shipped binary, the symbols file, multiarch paths,
# the tree they install and the hosts it serves, and a second build in
# another directory that must give the same bytes. kiv alone needs libgit2
# and libeditorconfig (its ignore rules and settings); the libraries need
# nothing beyond the C and C++ runtimes.
# usage: tools/check-packages.sh SOURCE_DIR VERSION ABI_VERSION
set -euo pipefail
src=$1 version=$2 abi=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
runtime=libkiv$abi
packages=(kiv "$runtime" libkiv-dev)
fail() { echo "check-packages: $*" >&2; exit 1; }

changelog_version=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[[ $changelog_version == "$version" || $changelog_version == "$version"-* ]] ||
  fail "debian/changelog is at $changelog_version, the project at $version"
extension_version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["version"])' \
  "$src/editors/vscode/package.json")
[[ $extension_version == "$version" ]] ||
  fail "the VS Code extension is at $extension_version, the project at $version"

# The files git knows, working changes included: no build directory leaks
# into the package build.
export_tree() {  # destination
  git -C "$src" rev-parse --show-toplevel > /dev/null 2>&1 || fail "$src is not a git checkout"
  mkdir -p "$1"
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    (cd "$src" && while IFS= read -r -d '' f; do
      if [[ -e $f || -L $f ]]; then printf '%s\0' "$f"; fi  # a deleted file is not exported
    done) |
    tar -C "$src" --null -T - -cf - | tar -C "$1" -xf -
}

build_packages() {  # directory
  export_tree "$1/kiv-$version"
  local started=$SECONDS
  if ! (cd "$1/kiv-$version" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -us -uc -b) \
    > "$1/build.log" 2>&1; then
    tail -n 60 "$1/build.log" >&2
    fail "dpkg-buildpackage failed in $1"
  fi
  echo "built the packages in $1 in $((SECONDS - started)) s"
}

deb() {  # directory package
  echo "$1/${2}_${version}_$arch.deb"
}

build_packages "$work/a"
for package in "${packages[@]}"; do
  for p in "$package" "$package-dbgsym"; do
    [[ $p == libkiv-dev-dbgsym ]] && continue  # headers and links: nothing to strip
    test -f "$(deb "$work/a" "$p")" || fail "no package $p"
  done
done

# Every override of lintian says why beside it.
for overrides in "$src"/debian/*lintian-overrides; do
  [[ -e $overrides ]] || continue
  awk -v file="$overrides" '
    /^#/ { explained = 1; next }
    /^[[:space:]]*$/ { explained = 0; next }
    !explained { print file ": override with no comment above it: " $0; bad = 1 }
    END { exit bad }' "$overrides" >&2 || fail "unexplained lintian override"
done
lintian --pedantic -I -E --show-overrides --fail-on error,warning "$work/a/kiv_${version}_$arch.changes" ||
  fail "lintian reports the errors or warnings above"

# Installed into a scratch root as dpkg installs them.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
debs=()
for package in "${packages[@]}"; do debs+=("$(deb "$work/a" "$package")"); done
# The host system provides the libraries they depend on; the root holds the
# packages alone. A maintainer script would run chrooted into it, and fail
# there, rather than run on the host.
dpkg --root="$root" --force-depends --log=/dev/null -i "${debs[@]}" \
  > "$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg cannot install the packages"; }

# Each compile and link line carries the hardening flags...
blhc --all --debian "$work/a/build.log" || fail "a compile or link line lacks a hardening flag"
# ...and each shipped binary shows them: PIE programs, immediate binding,
# read-only relocations, no executable stack, the stack protector.
for f in "$root"/usr/bin/* "$root/usr/lib/$multiarch"/libkiv*.so.*.*; do
  dynamic=$(readelf -d "$f") program=$(readelf -lW "$f") imports=$(nm -D --undefined-only "$f")
  grep -q 'BIND_NOW' <<< "$dynamic" || fail "$f: not bound at start (-z now)"
  grep -q 'GNU_RELRO' <<< "$program" || fail "$f: no read-only relocations (-z relro)"
  grep -E 'GNU_STACK.* RWE ' <<< "$program" && fail "$f: executable stack"
  grep -q ' __stack_chk_fail@' <<< "$imports" || fail "$f: no stack protector"
  [[ $f != */bin/* ]] || grep -q 'FLAGS_1.*PIE' <<< "$dynamic" || fail "$f: not a PIE"
done

for package in "${packages[@]}"; do
  file=$(deb "$work/a" "$package")
  depends=$(dpkg-deb -f "$file" Depends) multi_arch=$(dpkg-deb -f "$file" Multi-Arch)
  echo "$package: Multi-Arch: $multi_arch; Depends: $depends"
  case $package in
    kiv) [[ $multi_arch == foreign && $depends == *"$runtime (>= $version)"* && $depends == *libgit2-* &&
            $depends == *libeditorconfig0* ]] ;;
    libkiv-dev) [[ $multi_arch == same && $depends == *"$runtime (= $version)"* ]] ;;
    *) [[ $multi_arch == same && $depends == *libc6* && $depends == *libstdc++6* && $depends != *libgit2* &&
          $depends != *libeditorconfig* ]] ;;
  esac || fail "$package: wrong Multi-Arch or Depends"
  if [[ $multi_arch == same ]]; then
    # Installed beside the same package of another architecture: whatever
    # lies outside the architecture's own directory must be the same there.
    dpkg --root="$root" -L "$package" | while read -r path; do
      case $path in
        /. | /usr | /usr/lib | /usr/include | /usr/include/* | /usr/share | /usr/share/doc) ;;
        /usr/share/lintian | /usr/share/lintian/*) ;;  # the overrides name no architecture
        "/usr/lib/$multiarch" | "/usr/lib/$multiarch"/* | "/usr/share/doc/$package" | "/usr/share/doc/$package"/*) ;;
        *) fail "$package: $path lies outside the multiarch paths" ;;
      esac
    done
  fi
done
echo "the installed files:"
for package in "${packages[@]}"; do
  dpkg --root="$root" -L "$package" | sed "s|^|  $package: |"
done

bash "$src/tools/check-installed.sh" "$root" /usr "$src" "$version"

# The symbols file guards the exports: one the file lacks, or one it names
# that the library lost, fails the build.
build_tree=$work/a/kiv-$version
symbols=$build_tree/debian/$runtime.symbols
cp "$symbols" "$work/symbols"
for change in "drop the export dynInit" "add an export the library lacks"; do
  case $change in
    drop*) grep -v ' dynInit@' "$work/symbols" > "$symbols" ;;
    add*) sed '2a\ dynVanished@Base 0.1.0' "$work/symbols" > "$symbols" ;;
  esac
  if (cd "$build_tree" && debian/rules override_dh_makeshlibs) > "$work/makeshlibs.log" 2>&1; then
    fail "the build passes when the symbols file and the library disagree ($change)"
  fi
done
cp "$work/symbols" "$symbols"
(cd "$build_tree" && debian/rules override_dh_makeshlibs) > "$work/makeshlibs.log" 2>&1 ||
  { cat "$work/makeshlibs.log" >&2; fail "dh_makeshlibs fails with the checked-in symbols file"; }
echo "symbols: a symbols file that disagrees with the library fails the build"

# Reproducible: another directory, the same bytes (SOURCE_DATE_EPOCH comes
# from debian/changelog).
build_packages "$work/b"
for a in "$work"/a/*.deb; do
  b=$work/b/${a##*/}
  if ! cmp -s "$a" "$b"; then
    mkdir -p "$work/diff/a" "$work/diff/b"
    dpkg-deb -R "$a" "$work/diff/a/${a##*/}" && dpkg-deb -R "$b" "$work/diff/b/${a##*/}"
    diff -rq "$work/diff/a" "$work/diff/b" >&2 || true
    fail "${a##*/} differs between two builds"
  fi
done
echo "reproducible: $(ls "$work"/a/*.deb | wc -l) packages identical in two builds"
