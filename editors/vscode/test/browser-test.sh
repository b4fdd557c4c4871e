#!/usr/bin/env bash
# The extension in a real VS Code, when asked (KIV_VSCODE_BROWSER_TEST=1;
# it takes a few minutes and a browser): code-server and playwright-core
# from test/code-server/package-lock.json, installed under WORK_DIR with
# scripts off and then built here (its native modules against the
# installed Node.js headers, ripgrep from Debian's), the package
# installed into it, and browser-test.mjs driving it through Chromium.
# tools/setup.sh installs what it needs under the same variable.
# usage: editors/vscode/test/browser-test.sh SOURCE_DIR WORK_DIR KIV_BINARY VSIX
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2") kiv=$(realpath "$3") vsix=$(realpath -m "$4")
if [[ ${KIV_VSCODE_BROWSER_TEST:-} != 1 ]]; then
  echo "vscode-browser: not asked for (KIV_VSCODE_BROWSER_TEST=1 runs it)"
  exit 77
fi
fail() { echo "vscode-browser: $*" >&2; exit 1; }
for tool in node npm chromium rg python3; do
  command -v "$tool" > /dev/null || fail "no $tool (KIV_VSCODE_BROWSER_TEST=1 bash tools/setup.sh installs it)"
done
[[ -f $vsix ]] || fail "$vsix is missing: the extension's build test makes it"
[[ $(node -p 'process.versions.node.split(".")[0]') == 20 ]] ||
  fail "code-server 4.100 runs on Node.js 20, not $(node --version)"
[[ -f /usr/include/node/node_api.h ]] || fail "no Node.js headers in /usr/include/node for the native modules"
here=$(cd "$(dirname "$0")" && pwd)

# The install is kept between runs while the lockfile stays the same.
server=$work/code-server
stamp=$(sha256sum "$here/code-server/package-lock.json" | cut -d' ' -f1)
if [[ ! -f $server/.installed || $(cat "$server/.installed") != "$stamp" ]]; then
  rm -rf "$server"
  mkdir -p "$server"
  cp "$here/code-server/package.json" "$here/code-server/package-lock.json" "$server/"
  (
    cd "$server"
    export npm_config_nodedir=/usr npm_config_build_from_source=true npm_config_yes=true
    npm ci --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error
    # What code-server's own install script does, without the download of
    # ripgrep: VS Code's modules from its shrinkwrap, then their builds.
    cd node_modules/code-server/lib/vscode
    npm install --omit=dev --ignore-scripts --prefer-offline --no-audit --no-fund --loglevel=error
    mkdir -p node_modules/@vscode/ripgrep/bin
    cp "$(command -v rg)" node_modules/@vscode/ripgrep/bin/rg
    npm rebuild --loglevel=error > "$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log" >&2; exit 1; }
    ln -sfn node_modules node_modules.asar
    ln -sfn code-linux.sh bin/remote-cli/code-server
    ln -sfn browser-linux.sh bin/helpers/browser.sh
    cd "$server"
    npm rebuild argon2 --loglevel=error > "$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log" >&2; exit 1; }
  )
  echo "$stamp" > "$server/.installed"
fi

rm -rf "$work/run"
mkdir -p "$work/run/ws" "$work/run/data/User" "$work/run/ext" "$work/run/config"
cp "$src/examples/sample.kiv" "$src/examples/calc.rules" "$work/run/ws/"
export XDG_CONFIG_HOME=$work/run/config XDG_DATA_HOME=$work/run/data
code_server=$server/node_modules/.bin/code-server
"$code_server" --extensions-dir "$work/run/ext" --user-data-dir "$work/run/data" \
  --install-extension "$vsix" > "$work/run/install.log" 2>&1 || { cat "$work/run/install.log" >&2; fail "the package did not install"; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$code_server" --auth none --bind-addr "127.0.0.1:$port" --extensions-dir "$work/run/ext" \
  --user-data-dir "$work/run/data" --disable-telemetry --disable-update-check \
  "$work/run/ws" > "$work/run/server.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2> /dev/null; wait "$pid" 2> /dev/null || true' EXIT
for _ in $(seq 120); do
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  kill -0 "$pid" 2> /dev/null || { cat "$work/run/server.log" >&2; fail "code-server ended"; }
  sleep 0.5
done
node "$here/browser-test.mjs" "http://127.0.0.1:$port" "$work/run/ws" "$work/run/data/User/settings.json" \
  "$kiv" "$(command -v chromium)" "$server"
