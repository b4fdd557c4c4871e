" Kiv sources: comments, the formatter's indentation, and gq and = through
" kiv fmt, so that a range is indented as the whole file would be.
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1

setlocal commentstring=//\ %s comments=://
setlocal expandtab shiftwidth=3 softtabstop=3
" A closer or a middle word typed at the start of a line moves it to its
" block's level; a new line starts at the level a statement gets there.
setlocal indentexpr=kiv#indent(v:lnum)
setlocal indentkeys=o,O,!^F,0=~end,0=~endif,0=~endsub,0=~endloop,0=~endfor,0=~else,0=~elseif,0=~except
setlocal formatexpr=kiv#format(v:lnum,v:count)

let b:undo_ftplugin = 'setlocal commentstring< comments< expandtab< shiftwidth< softtabstop<'
      \ . ' indentexpr< indentkeys< formatexpr<'
