#!/usr/bin/env bash
# Builds the playground into build/playground/: kiv.wasm by the wasm preset
# (emscripten), kiv.mjs beside it, the page and its styles. Installs what
# it needs through tools/setup.sh --playground; works from a clean clone.
# usage: tools/build-playground.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/setup.sh --playground
# Debian's emscripten finds Debian's acorn, for its JavaScript optimiser,
# through NODE_PATH; the preset sets it for the build's own commands.
export NODE_PATH=/usr/share/nodejs
cmake --preset wasm > /dev/null
cmake --build --preset wasm
out=build/playground
rm -rf "$out"
mkdir -p "$out"
cp build/wasm/playground/kiv.wasm build/wasm/playground/kiv.mjs playground/index.html \
   playground/page.mjs playground/style.css "$out"/
echo "build-playground: open $out/index.html through a web server, e.g." \
     "python3 -m http.server -d $out 8000, then http://localhost:8000/"
