#!/usr/bin/env bash
# Builds the VS Code extension as its README says, from a copy of its files
# in WORK_DIR (the source tree gets no node_modules), and checks it: npm ci
# from the lockfile, the client type-checked against the VS Code API, the
# grammars held to the lexer and the indentation rules to the formatter,
# then the package: named for the project's version, holding the manifest,
# the client, the grammars, the language configurations and the licence,
# and of node_modules only what the client needs at run time.
# usage: editors/vscode/test/run.sh SOURCE_DIR WORK_DIR KIV_BINARY VERSION
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2") kiv=$(realpath "$3") version=$4
fail() { echo "vscode-extension: $*" >&2; exit 1; }
for tool in node npm python3; do
  command -v "$tool" > /dev/null || { echo "vscode-extension: no $tool (tools/setup.sh installs it)" >&2; exit 77; }
done

rm -rf "$work"
mkdir -p "$work/editors"
cp "$src/LICENSE" "$work/LICENSE"
cp -R "$src/editors/testing" "$work/editors/testing"
tar -C "$src/editors" --exclude=vscode/node_modules --exclude='*.vsix' -cf - vscode | tar -C "$work/editors" -xf -
cd "$work/editors/vscode"

# No dependency needs an install script; one of vsce's would fetch a
# signing tool that packaging does not use.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
npx --no-install tsc -p .
node test/grammar-test.mjs "$kiv" "$src"
node test/indent-test.mjs "$kiv" "$src"
npx --no-install vsce package --allow-missing-repository < /dev/null > "$work/package.log" 2>&1 ||
  { cat "$work/package.log" >&2; fail "vsce package failed"; }
vsix=kiv-$version.vsix
[[ -f $vsix ]] || fail "vsce package made $(ls ./*.vsix 2>/dev/null || echo nothing), not $vsix"

# The package's files against what it must and may hold: the run-time
# dependencies are those npm lists without the development ones.
npm ls --omit=dev --all --parseable | sed "s|^$PWD/||" | grep '^node_modules/' > "$work/runtime-packages" || true
python3 - "$vsix" "$version" "$work/runtime-packages" << 'PY'
import json, sys, zipfile
vsix, version, runtime = sys.argv[1:]
names = [n for n in zipfile.ZipFile(vsix).namelist() if not n.endswith('/')]
files = [n[len('extension/'):] for n in names if n.startswith('extension/')]
packages = [l.strip() + '/' for l in open(runtime) if l.strip()]
faults = []
manifest = json.loads(zipfile.ZipFile(vsix).read('extension/package.json'))
if manifest['version'] != version:
    faults.append(f"the manifest is at {manifest['version']}, the project at {version}")
needed = {'package.json', 'extension.js', 'LICENSE.txt'}
contributes = manifest['contributes']
needed |= {g['path'].removeprefix('./') for g in contributes['grammars']}
needed |= {l['configuration'].removeprefix('./') for l in contributes['languages']}
needed.add(manifest['main'].removeprefix('./'))
needed.add('node_modules/vscode-languageclient/node.js')
faults += [f'{f} is missing' for f in sorted(needed - set(files))]
for f in files:
    if f.startswith('node_modules/'):
        if not any(f.startswith(p) for p in packages):
            faults.append(f'{f} belongs to no run-time dependency')
    elif f not in needed:
        faults.append(f'{f} is not part of the extension')
for fault in faults:
    print(f'vscode-extension: {vsix}: {fault}', file=sys.stderr)
sys.exit(1 if faults else 0)
PY
echo "vscode-extension: $vsix built and checked"
