#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks the installed tree.
# usage: tools/check-install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 src=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
bash "$src/tools/check-installed.sh" "" "$work/prefix" "$src" "$version"
