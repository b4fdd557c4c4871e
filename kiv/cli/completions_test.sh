# The completions that the build writes, loaded by their shell and asked
# to complete a command's name, an option and an option's value.
# usage: completions_test.sh SHELL FILE   (exit 77: SHELL is not installed)
set -euo pipefail
shell=$1 file=$2
command -v "$shell" > /dev/null ||
  { echo "$shell is not installed: its completions cannot be loaded here"; exit 77; }
failures=0
expect() {  # what words want
  if [[ $2 == "$3" ]]; then
    echo "$1: ${2//$'\n'/ }"
  else
    echo "$1: got '${2//$'\n'/ }', want '${3//$'\n'/ }'"
    failures=$((failures + 1))
  fi
}
case $shell in
  bash)
    # Completes the words of `line` (the last one being typed) as bash does.
    complete_words() {
      bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kiv
               printf "%s\n" "${COMPREPLY[@]}"' _ "$file" $1
    }
    expect "source" "$(bash -c 'source "$1"' _ "$file" 2>&1)" ""
    expect "complete -p" "$(bash -c 'source "$1"; complete -p kiv' _ "$file")" \
      "complete -o filenames -F _kiv kiv"
    expect "kiv f" "$(complete_words 'kiv f')" fmt
    expect "kiv fmt --ch" "$(complete_words 'kiv fmt --ch')" --check
    expect "kiv fmt --color a" "$(complete_words 'kiv fmt --color a')" $'auto\nalways'
    expect "kiv fmt --output-format j" "$(complete_words 'kiv fmt --output-format j')" json
    expect "kiv conv un" "$(complete_words 'kiv conv un')" $'unhex\nunb64'
    expect "kiv help l" "$(complete_words 'kiv help l')" $'lex\nlsp'
    ;;
  zsh)
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    cp "$file" "$dir/_kiv"
    expect "zsh -n" "$(zsh -n "$file" 2>&1)" ""
    expect "compinit" "$(zsh -fc 'fpath=("$1" $fpath); autoload -Uz compinit; compinit -u -d "$1/dump"
                                  print -r -- $_comps[kiv]' _ "$dir")" _kiv
    ;;
  fish)
    complete_line() { fish -c "source '$file'; complete -C '$1'" | cut -f1; }
    expect "source" "$(fish -c "source '$file'" 2>&1)" ""
    expect "kiv f" "$(complete_line 'kiv f')" fmt
    expect "kiv fmt --ch" "$(complete_line 'kiv fmt --ch')" --check
    expect "kiv fmt --color a" "$(complete_line 'kiv fmt --color a')" $'always\nauto'
    ;;
  *) echo "no such shell here: $shell"; exit 1 ;;
esac
exit $((failures > 0))
