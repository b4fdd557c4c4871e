#!/usr/bin/env bash
# Installs what building the toolchain needs, when missing: with --tools,
# only what building the programs and libraries takes (the compilers,
# CMake, Ninja, pkg-config and the libraries kiv links); with no option,
# also everything the tests, benchmarks, packages and fuzzers use; with
# --playground, what building the playground (CMake, Ninja, emscripten,
# which brings Node.js) and testing it in a browser (Chromium, npm for its
# driver) take. Debian packages, through apt-get (run as root, or with sudo at
# hand).
# usage: tools/setup.sh [--tools | --playground]
set -euo pipefail
tools=(cmake ninja-build g++ pkg-config libeditorconfig-dev libgit2-dev
       nlohmann-json3-dev  # the language server's JSON
       gettext)  # msgfmt: kiv's catalog of English messages, built with it
rest=(clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind binutils
      groff-base git patch python3
      pre-commit  # the pre-commit hooks' test with the real client
      neovim  # the language server's test with a real client
      vim emacs-nox elpa-eglot  # the editors' files in the real editors
      zsh fish  # the completions loaded by their shells (bash is there already)
      build-essential dpkg-dev debhelper lintian blhc  # the Debian packages
      attr  # setfattr: a file marked as torn, in the memcheck run
      locales  # the English and French locales kiv's messages are tested under
      libssl-dev libsodium-dev  # benchmark peers only, with the two below
      re2c flex)
# The editors' tests (the lexer's classes their highlighting is held
# against) and the VS Code extension's build take Node.js 18 or later with
# its npm: the one on PATH when there is one, Debian's where there is none (its
# npm package would conflict with a Node.js installed otherwise).
node_at_least_18() {
  command -v node > /dev/null && command -v npm > /dev/null &&
    node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 18 ? 0 : 1)'
}
node_at_least_18 || rest+=(nodejs npm)
# The extension in code-server through Chromium, run only when asked: the
# browser, ripgrep for VS Code's search, and the headers its native modules
# build against.
if [[ ${KIV_VSCODE_BROWSER_TEST:-} == 1 ]]; then
  rest+=(chromium ripgrep libkrb5-dev libx11-dev libxkbfile-dev libsecret-1-dev)
fi
playground=(cmake ninja-build emscripten chromium
            python3)  # the module's table of English messages, made at build time
# Debian's npm, unless a Node.js that ships its own is there already (its
# package refuses Debian's).
command -v npm > /dev/null || playground+=(npm)
case ${1:-} in
  --tools) packages=("${tools[@]}") ;;
  --playground) packages=("${playground[@]}") ;;
  "") packages=("${tools[@]}" "${rest[@]}") ;;
  *) echo "usage: tools/setup.sh [--tools | --playground]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
# The locales kiv's messages are tested under, generated where the system
# lacks them (kiv's tests skip an English locale that is missing).
if [ "${1:-}" != --tools ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  for l in en_US fr_FR; do
    locale -a | grep -qix "$l\.utf-\?8" || $sudo localedef -i "$l" -f UTF-8 "$l.UTF-8"
  done
fi
