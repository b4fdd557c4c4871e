#!/usr/bin/env bash
# kiv's text room stays pure: no object of its library calls libgit2 (by
# name, or through dlopen and dlsym, the way kiv reaches it),
# libeditorconfig, a file call of the C library or C++'s file streams and
# file system, or one of libkiv's file calls (those declared under "files"
# in kiv.h, read from it so that a new one is caught too). The same reading
# of the project room's library, which makes every kind of call but the
# C++ one, must find each of them: a reading that sees nothing proves
# nothing.
# usage: tools/check-text-symbols.sh NM KIV_H TEXT_ARCHIVE CONTROL_ARCHIVE
set -euo pipefail
nm=$1 kiv_h=$2 text=$3 control=$4

kiv_file_calls=$(awk '/^\/\* ---- files /{ on = 1; next } /^\/\* ---- /{ on = 0 }
  on && /^KIV_API/ && match($0, /[A-Za-z_][A-Za-z0-9_]*\(/) { printf "%s%s", sep, substr($0, RSTART, RLENGTH - 1); sep = "|" }' "$kiv_h")
[[ -n $kiv_file_calls ]] || { echo "check-text-symbols: no file call found under \"files\" in $kiv_h" >&2; exit 1; }
# The C library's calls on files, directories, descriptors and streams,
# with their 64-bit, fortified and unlocked names.
libc_calls='open|openat|creat|fopen|freopen|fdopen|fclose|tmpfile|mkstemp|mkostemp|mkdtemp'
libc_calls+='|stat|lstat|fstat|fstatat|newfstatat|statx|xstat|lxstat|fxstat|fxstatat|access|faccessat'
libc_calls+='|read|pread|readv|preadv|write|pwrite|writev|pwritev|close|dup|dup2|dup3|fcntl|ioctl|flock'
libc_calls+='|opendir|fdopendir|readdir|readdir_r|closedir|scandir|ftw|nftw|glob|fts_open'
libc_calls+='|rename|renameat|renameat2|unlink|unlinkat|remove|mkdir|mkdirat|rmdir|link|linkat'
libc_calls+='|symlink|symlinkat|readlink|readlinkat|realpath|chdir|fchdir|getcwd'
libc_calls+='|chmod|fchmod|fchmodat|chown|fchown|lchown|fchownat|truncate|ftruncate|fallocate|posix_fallocate'
libc_calls+='|fsync|fdatasync|syncfs|utimensat|futimens|utimes|sendfile|copy_file_range'
libc_calls+='|getxattr|lgetxattr|fgetxattr|setxattr|lsetxattr|fsetxattr|removexattr|fremovexattr|listxattr|flistxattr'
libc_calls+='|fread|fwrite|fgets|fgetc|getc|getline|getdelim|fscanf|fputs|fputc|putc|puts|printf|fprintf|vfprintf'
libc_calls+='|fflush|fseek|fseeko|ftell|ftello|rewind|fileno|popen|pclose|system'

# Prints "object<TAB>kind<TAB>symbol" for every undefined symbol of the
# archive that is a forbidden call; fails when nm reads no object.
forbidden_calls() {  # archive
  local listing
  listing=$("$nm" -u -C "$1")
  grep -q ':$' <<< "$listing" || { echo "check-text-symbols: $nm read no object in $1" >&2; exit 1; }
  awk -v libc="^(__)?($libc_calls)(64)?(_chk|_2|_unlocked)?\$" -v kiv="^($kiv_file_calls)\$" '
    /^[^ ].*:$/ { object = substr($0, 1, length($0) - 1); next }
    !sub(/^ *[Uvw] /, "") { next }
    /^git_/ || /^dl(open|mopen|sym|vsym)(@|$)/ { print object "\tlibgit2\t" $0; next }
    /^editorconfig_/ { print object "\tlibeditorconfig\t" $0; next }
    $0 ~ libc { print object "\tC library file call\t" $0; next }
    $0 ~ kiv { print object "\tlibkiv file call\t" $0; next }
    /std::(filesystem::|basic_(i|o)?fstream|basic_filebuf)/ { print object "\tC++ file stream or file system\t" $0 }' <<< "$listing" | sort -u
}

control_calls=$(forbidden_calls "$control")
for kind in libgit2 libeditorconfig 'C library file call' 'libkiv file call'; do
  seen=$(awk -F '\t' -v kind="$kind" '$2 == kind { print $3 }' <<< "$control_calls" | sort -u | tr '\n' ' ')
  [[ -n $seen ]] || { echo "check-text-symbols: no $kind found in the control $(basename "$control"): the reading is broken" >&2; exit 1; }
  echo "control $(basename "$control"): $kind: $seen"
done

text_calls=$(forbidden_calls "$text")
if [[ -n $text_calls ]]; then
  awk -F '\t' -v archive="$(basename "$text")" '{ print archive ": " $1 " calls " $3 " (" $2 ")" }' <<< "$text_calls" >&2
  echo "check-text-symbols: the text room must make none of these calls" >&2
  exit 1
fi
listing=$("$nm" -u "$text")
echo "$(basename "$text"): $(grep -c '^ *[Uvw] ' <<< "$listing") undefined symbols in $(grep -c ':$' <<< "$listing") objects," \
  "none a file, libgit2 or libeditorconfig call"
echo "(libkiv file calls looked for: ${kiv_file_calls//|/ })"
