#!/usr/bin/env bash
# Builds the Debian packages, checks their names and dependencies, extracts
# them into a scratch root and checks the installed tree there: the
# programs of kiv, and the example host against libkiv-dev. kiv alone
# needs libgit2 and libeditorconfig (its ignore rules and settings); the
# libraries need nothing beyond the C and C++ runtimes.
# usage: tools/check-packages.sh BUILD_DIR SOURCE_DIR VERSION ABI_VERSION
set -euo pipefail
build=$1 src=$2 version=$3 abi=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target package > "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
runtime=libkiv$abi
for package in kiv "$runtime" libkiv-dev; do
  deb=$build/${package}_${version}_$(dpkg --print-architecture).deb
  test -f "$deb" || { echo "no package $deb" >&2; exit 1; }
  dpkg-deb -x "$deb" "$work/root"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "$package: $depends"
  case $package in
    kiv) [[ $depends == *"$runtime (= $version)"* && $depends == *libgit2-* &&
            $depends == *libeditorconfig0* ]] ;;
    libkiv-dev) [[ $depends == *"$runtime (= $version)"* ]] ;;
    *) [[ $depends == *libc6* && $depends == *libstdc++6* && $depends != *libgit2* &&
          $depends != *libeditorconfig* ]] ;;
  esac
done
bash "$src/tools/check-installed.sh" "$work/root/usr" "$src" "$version"
