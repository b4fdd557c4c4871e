#!/usr/bin/env bash
# Debian's pre-commit runs this repository's kiv-fmt hooks, as its
# .pre-commit-hooks.yaml gives them, with the built kiv first on the PATH:
# pre-commit names every file, ignored ones too, and --force-exclude must
# leave those as a walk would (ignore = true, and a file that .gitignore
# names but that was added with git add -f). Usage: pre_commit_test.sh KIV
# HOOKS_YAML; 77 when pre-commit is missing.
set -euo pipefail
kiv=$1
hooks=$2
if ! command -v pre-commit >/dev/null; then
  echo "skipped: pre-commit is not installed (tools/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A private home and hook cache: no user configuration, nothing fetched.
export HOME=$work/home PRE_COMMIT_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=kiv GIT_AUTHOR_EMAIL=kiv@localhost
export GIT_COMMITTER_NAME=kiv GIT_COMMITTER_EMAIL=kiv@localhost
mkdir -p "$HOME" "$PRE_COMMIT_HOME" "$XDG_CONFIG_HOME" "$work/bin"
# The hooks' entries say "kiv": this one, and no other that is installed.
ln -s "$(cd "$(dirname "$kiv")" && pwd)/$(basename "$kiv")" "$work/bin/kiv"
export PATH=$work/bin:$PATH

fail() {
  echo "FAIL: $*"
  exit 1
}

repo=$work/repo
mkdir -p "$repo/src" "$repo/vendor" "$repo/gen"
cd "$repo"
git init -q .
unformatted=$'if x then\ny = 1\nendif\n'
printf 'root = true\n[vendor/**]\nignore = true\n' >.editorconfig
printf 'gen/\n' >.gitignore
for f in src/a.kiv vendor/v.kiv gen/g.kiv; do printf '%s' "$unformatted" >"$f"; done
formatted=$(printf '%s' "$unformatted" | kiv fmt -)
[ "$formatted" != "$unformatted" ] || fail "the sample is formatted already"

# The kiv fmt hooks of the repository, run as they are but from here: a
# local repository of hooks needs nothing from the network.
python3 - "$hooks" >.pre-commit-config.yaml <<'PY'
import sys, yaml
hooks = [h for h in yaml.safe_load(open(sys.argv[1])) if h["id"] in ("kiv-fmt", "kiv-fmt-check")]
assert len(hooks) == 2, "kiv-fmt and kiv-fmt-check are missing from the hooks file"
yaml.safe_dump({"repos": [{"repo": "local", "hooks": hooks}]}, sys.stdout)
PY
git add .editorconfig .gitignore .pre-commit-config.yaml src/a.kiv vendor/v.kiv
git add -f gen/g.kiv

unchanged() {
  for f in vendor/v.kiv gen/g.kiv; do
    [ "$(cat "$f")" = "${unformatted%$'\n'}" ] || fail "$1: the ignored $f was changed"
  done
}

status=0
out=$(pre-commit run kiv-fmt-check --all-files 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "kiv-fmt-check: status $status, not 1: $out"
grep -q 'src/a\.kiv' <<<"$out" || fail "kiv-fmt-check does not name src/a.kiv: $out"
if grep -q 'vendor/v\.kiv\|gen/g\.kiv' <<<"$out"; then
  fail "kiv-fmt-check names an ignored file: $out"
fi
unchanged kiv-fmt-check
[ "$(cat src/a.kiv)" = "${unformatted%$'\n'}" ] || fail "kiv-fmt-check wrote src/a.kiv"

# kiv-fmt formats and pre-commit fails the run, as a file changed.
status=0
out=$(pre-commit run kiv-fmt --all-files 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "kiv-fmt: status $status, not 1: $out"
unchanged kiv-fmt
[ "$(cat src/a.kiv)" = "$formatted" ] || fail "kiv-fmt left src/a.kiv unformatted: $out"

# As a commit's hook, on the staged files: all is clean now.
pre-commit install >/dev/null
git add src/a.kiv
git commit -q -m sample || fail "the commit's hooks refused formatted and ignored files"
unchanged commit
echo "pre-commit: ignored files left, the others formatted"
