#!/usr/bin/env bash
# The snippets of docs/editors.md for one editor, run as the page gives them
# in a home of their own: the editors/ files installed, then indentation,
# gq and typing in a Kiv buffer held against kiv fmt, format on save through
# the filter, and the language server's recipe in a session of its own,
# where saving must write kiv fmt's bytes.
# Usage: recipes_test.sh vim|nvim|emacs KIV SOURCE ; 77 when the editor is
# missing.
set -euo pipefail
editor=$1 kiv=$2 source=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
if ! command -v "$editor" >/dev/null; then
  echo "skipped: $editor is not installed (tools/setup.sh installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
recipe() { bash "$here/recipe.sh" "$1"; }
# Each session starts from an empty home that only the page's snippets fill.
fresh_home() {
  rm -rf "$work/home"
  export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
    XDG_STATE_HOME=$work/home/.local/state XDG_CACHE_HOME=$work/home/.cache
  mkdir -p "$HOME"
}
# The snippets call kiv by name, as a user's PATH finds it.
mkdir -p "$work/bin"
ln -s "$(cd "$(dirname "$kiv")" && pwd)/$(basename "$kiv")" "$work/bin/kiv"
export PATH=$work/bin:$PATH

cp "$source" "$work/doc.kiv"
kiv fmt - <"$source" >"$work/formatted"
kiv fmt --lines 3:5 - <"$source" >"$work/lines3-5"
export WORK=$work
cd "$root"

# The files each session saves: a source, and one whose blocks kiv fmt
# warns about (a warning must not land in the buffer).
printf 'sub f\nif x\nendif\nendif\nendsub\n' >"$work/unbalanced.kiv"
kiv fmt - <"$work/unbalanced.kiv" >"$work/unbalanced.formatted" 2>/dev/null
check_saved() {  # each file the session saved holds kiv fmt's bytes
  diff "$work/doc.kiv" "$work/formatted" >&2 && diff "$work/unbalanced.kiv" "$work/unbalanced.formatted" >&2 ||
    { echo "$1: a saved file is not kiv fmt's output" >&2; exit 1; }
  echo "$1: saved as kiv fmt formats it"
  cp "$source" "$work/doc.kiv"
  printf 'sub f\nif x\nendif\nendif\nendsub\n' >"$work/unbalanced.kiv"
}

case $editor in
  vim | nvim)
    fresh_home
    if [ "$editor" = vim ]; then
      bash -c "$(recipe vim-install)"
      recipe vim-vimrc >"$HOME/.vimrc"
      after=$HOME/.vim/after/ftplugin
      run=(vim -N -X -i NONE --not-a-term)
    else
      bash -c "$(recipe nvim-install)"
      after=$XDG_CONFIG_HOME/nvim/after/ftplugin
      run=(nvim --headless -i NONE)
    fi
    mkdir -p "$after"
    recipe vim-fmt-on-save >"$after/kiv.vim"
    cat >"$work/session.vim" <<'VIM'
" Each step starts from the source as it is on disk, unformatted.
function! s:expect(what, got, want) abort
  if a:got !=# a:want
    throw a:what . ":\n" . join(a:got, "\n") . "\n-- expected --\n" . join(a:want, "\n")
  endif
  call writefile([a:what . ': as kiv fmt'], $WORK . '/log', 'a')
endfunction
try
  let s:work = $WORK
  execute 'edit' fnameescape(s:work . '/doc.kiv')
  if v:errmsg !=# '' | throw 'an error while starting: ' . v:errmsg | endif
  if &filetype !=# 'kiv' || &commentstring !=# '// %s'
    throw 'filetype "' . &filetype . '", commentstring "' . &commentstring . '"'
  endif
  let s:source = getline(1, '$')
  let s:formatted = readfile(s:work . '/formatted')
  " = sets each line's indentation and leaves the rest of it alone.
  normal! gg=G
  let s:want = []
  for s:i in range(len(s:source))
    call add(s:want, matchstr(s:formatted[s:i], '^ *') . substitute(s:source[s:i], '^\s*', '', ''))
  endfor
  call s:expect('gg=G', getline(1, '$'), s:want)
  edit!
  call cursor(3, 1)
  normal! Vjjgq
  call s:expect('gq on lines 3 to 5', getline(1, '$'), readfile(s:work . '/lines3-5'))
  edit!
  normal! gggqG
  call s:expect('gggqG', getline(1, '$'), s:formatted)
  " Typed lines start at their level, and a closer moves to its block's.
  call feedkeys("Gosub f\<CR>if x\<CR>y\<CR>else\<CR>z\<CR>endif\<CR>endsub\<Esc>", 'xt')
  let s:first = line('$') - 6
  call s:expect('typed lines', getline(s:first, '$'),
        \ systemlist('kiv fmt --lines ' . s:first . ':' . line('$') . ' -', getline(1, '$'))[s:first - 1 :])
  edit!
  normal! ggdG
  call setline(1, s:source)
  write
  execute 'edit' fnameescape(s:work . '/unbalanced.kiv')
  set modified
  write
catch
  call writefile(['session: ' . v:exception], $WORK . '/log', 'a')
  call writefile(['session: ' . v:exception], '/dev/stderr', 'a')
  cquit!
endtry
qall!
VIM
    timeout 120 "${run[@]}" -c "source $work/session.vim" </dev/null >/dev/null
    cat "$work/log"
    check_saved "$editor, kiv fmt on save"

    fresh_home
    if [ "$editor" = vim ]; then
      # vim-lsp is not in Debian: its snippet is only read, and must read
      # without an error and give Kiv files their type.
      recipe vim-lsp >"$HOME/.vimrc"
      timeout 60 vim -N -X -i NONE --not-a-term -c "edit $work/doc.kiv" \
        -c "call writefile([&filetype, v:errmsg], '$work/read')" -c 'qall!' </dev/null >/dev/null
      [ "$(cat "$work/read")" = "$(printf 'kiv\n')" ] ||
        { echo "vim-lsp's snippet: $(cat "$work/read")" >&2; exit 1; }
      echo "vim: vim-lsp's snippet reads (vim-lsp itself is not in Debian)"
      exit 0
    fi
    # Debian's Neovim is 0.7, which has no vim.lsp.start.
    if nvim --headless -c 'lua io.stdout:write(vim.fn.has("nvim-0.8"))' -c 'qall!' | grep -q 1; then
      lsp_recipe=nvim-lsp-0.8
    else
      lsp_recipe=nvim-lsp-0.7
      echo "nvim: $(nvim --version | head -1), so the 0.8 snippet cannot run here"
    fi
    mkdir -p "$XDG_CONFIG_HOME/nvim"
    recipe "$lsp_recipe" >"$XDG_CONFIG_HOME/nvim/init.lua"
    cat >"$work/session.lua" <<'LUA'
local ok, err = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('WORK') .. '/doc.kiv'))
  assert(vim.bo.filetype == 'kiv', 'filetype "' .. vim.bo.filetype .. '": vim.filetype.add was not read')
  assert(vim.wait(10000, function()
    local client = vim.lsp.buf_get_clients(0)[next(vim.lsp.buf_get_clients(0)) or 0]
    return client ~= nil and client.initialized
  end, 20), 'no language server attached to the buffer')
  vim.cmd('write')
  vim.cmd('edit ' .. vim.fn.fnameescape(os.getenv('WORK') .. '/unbalanced.kiv'))
  vim.bo.modified = true
  vim.cmd('write')
end)
if not ok then
  io.stderr:write('session: ' .. tostring(err) .. '\n')
  vim.cmd('cquit 1')
end
vim.cmd('qall!')
LUA
    timeout 120 nvim --headless -i NONE -c "luafile $work/session.lua" </dev/null >/dev/null
    check_saved "nvim, $lsp_recipe"
    ;;
  emacs)
    fresh_home
    bash -c "$(recipe emacs-install)"
    mkdir -p "$HOME/.emacs.d"
    { recipe emacs-init; recipe emacs-fmt-on-save; recipe emacs-compile; } >"$HOME/.emacs.d/init.el"
    kiv fmt --check "$work/unbalanced.kiv" 2>"$work/warnings" >/dev/null || true
    cat >"$work/session.el" <<'ELISP'
(require (quote cl-lib))
(require (quote seq))
(defun session-expect (what got want)
  (unless (equal got want)
    (error "%s:\n%s\n-- expected --\n%s" what got want))
  (princ (format "%s: as kiv fmt\n" what)))
(defun session-lines (file)
  (with-temp-buffer (insert-file-contents file) (split-string (buffer-string) "\n")))
(condition-case err
    (let* ((work (getenv "WORK"))
           (formatted (session-lines (concat work "/formatted"))))
      (find-file (concat work "/doc.kiv"))
      (unless (and (eq major-mode 'kiv-mode) (equal comment-start "// "))
        (error "%s, comment-start %S" major-mode comment-start))
      (let ((source (split-string (buffer-string) "\n")))
        ;; indent-region sets each line's indentation, the rest of it kept.
        (indent-region (point-min) (point-max))
        (session-expect "indent-region" (split-string (buffer-string) "\n")
                        (cl-mapcar (lambda (f s)
                                     (concat (progn (string-match "\\` *" f) (match-string 0 f))
                                             (replace-regexp-in-string "\\`[ \t]*" "" s)))
                                   formatted source))
        (revert-buffer t t)
        ;; TAB on one line, with the whole buffer as its context.
        (goto-char (point-min))
        (forward-line 6)
        (indent-for-tab-command)
        (session-expect "TAB on line 7" (buffer-substring (line-beginning-position) (line-end-position))
                        (concat (progn (string-match "\\` *" (nth 6 formatted)) (match-string 0 (nth 6 formatted)))
                                (replace-regexp-in-string "\\`[ \t]*" "" (nth 6 source))))
        (revert-buffer t t)
        ;; Typed lines start at their level, and a closer moves to its block's.
        (goto-char (point-max))
        (unless (bolp) (newline))
        (let ((first (line-number-at-pos)))
          ;; Typed as keys: RET re-indents the line it ends (electric-indent-mode).
          (execute-kbd-macro (kbd "sub SPC f RET if SPC x RET y RET else RET z RET endif RET endsub RET"))
          (delete-region (line-beginning-position) (line-end-position))
          (let* ((last (1- (line-number-at-pos)))
                 (lines (split-string (buffer-string) "\n"))
                 (want (with-temp-buffer
                         (insert (mapconcat #'identity lines "\n"))
                         (call-process-region (point-min) (point-max) "kiv" t t nil
                                              "fmt" "--lines" (format "%d:%d" first last) "-")
                         (split-string (buffer-string) "\n"))))
            (session-expect "typed lines" (seq-subseq lines (1- first) last)
                            (seq-subseq want (1- first) last))))
        (revert-buffer t t)
        ;; The page's hook formats on save; an unchanged buffer is not saved.
        (set-buffer-modified-p t)
        (save-buffer)
        (find-file (concat work "/unbalanced.kiv"))
        (set-buffer-modified-p t)
        (save-buffer))
      ;; M-x compile's entry finds each warning of kiv fmt.
      (require 'compile)
      (with-temp-buffer
        (insert-file-contents (concat work "/warnings"))
        (compilation-mode)
        (compilation--ensure-parse (point-max))
        (let (found)
          (goto-char (point-min))
          (while (not (eobp))
            (let ((message (get-text-property (line-beginning-position) 'compilation-message)))
              (when message
                (let ((loc (compilation--message->loc message)))
                  (push (format "%d:%d" (cadr loc) (car loc)) found))))
            (forward-line 1))
          (session-expect "compile's warnings" (nreverse found) '("4:1"))))
      (kill-emacs 0))
  (error (message "session: %s" (error-message-string err))
         (kill-emacs 1)))
ELISP
    # --batch skips what Emacs does at start before init.el: activating
    # the packages installed, eglot among them.
    timeout 120 emacs --batch -f package-activate-all -l "$HOME/.emacs.d/init.el" -l "$work/session.el" </dev/null 2>"$work/stderr" ||
      { cat "$work/stderr" >&2; exit 1; }
    check_saved "emacs, kiv fmt on save"

    fresh_home
    bash -c "$(recipe emacs-install)"
    mkdir -p "$HOME/.emacs.d"
    { recipe emacs-init; recipe emacs-eglot; } >"$HOME/.emacs.d/init.el"
    cat >"$work/session.el" <<'ELISP'
(condition-case err
    (progn
      (find-file (concat (getenv "WORK") "/doc.kiv"))
      ;; eglot-ensure connects after the command that opened the file.
      (run-hooks 'post-command-hook)
      (unless (and (featurep 'eglot) (eglot-current-server))
        (error "no eglot server for the buffer"))
      (set-buffer-modified-p t)
      (save-buffer)
      (find-file (concat (getenv "WORK") "/unbalanced.kiv"))
      (run-hooks 'post-command-hook)
      (set-buffer-modified-p t)
      (save-buffer)
      (kill-emacs 0))
  (error (message "session: %s" (error-message-string err))
         (kill-emacs 1)))
ELISP
    # --batch skips what Emacs does at start before init.el: activating
    # the packages installed, eglot among them.
    timeout 120 emacs --batch -f package-activate-all -l "$HOME/.emacs.d/init.el" -l "$work/session.el" </dev/null 2>"$work/stderr" ||
      { cat "$work/stderr" >&2; exit 1; }
    check_saved "emacs, eglot"
    ;;
  *) echo "usage: recipes_test.sh vim|nvim|emacs KIV SOURCE" >&2; exit 2 ;;
esac
