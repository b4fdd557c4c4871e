" Formatting and indentation of Kiv buffers through kiv fmt (g:kiv_command,
" or kiv on the PATH), under the settings of the buffer's file.

" The whole buffer formatted on lines FIRST to LAST alone, every other line as
" it is, as a list of lines; 0 when kiv fmt fails, after saying why.
function! s:formatted(lines, first, last) abort
  let l:command = [get(g:, 'kiv_command', 'kiv'), 'fmt', '--lines', a:first . ':' . a:last]
  let l:path = expand('%:p')
  if l:path !=# ''
    let l:command += ['--stdin-filename', l:path]
  endif
  " Warnings go to standard error, which Vim would mix into the output: kept
  " apart, it is what a failure shows. A list's last item goes without a line
  " end: one more, empty, gives it one.
  let l:errors = tempname()
  let l:out = systemlist(join(map(l:command + ['-'], 'shellescape(v:val)')) . ' 2>'
        \ . shellescape(l:errors), a:lines + [''])
  let l:failed = v:shell_error != 0
  let l:message = filereadable(l:errors) ? readfile(l:errors) : []
  call delete(l:errors)
  if l:failed
    echohl ErrorMsg | echomsg join(l:message, "\n") | echohl None
    return 0
  endif
  " The formatter moves words within their line and never adds or joins one.
  if len(l:out) != len(a:lines)
    echohl ErrorMsg | echomsg 'kiv fmt: ' . len(l:out) . ' lignes pour ' . len(a:lines) | echohl None
    return 0
  endif
  return l:out
endfunction

" 'formatexpr': gq formats its lines as kiv fmt formats the file. While
" typing past 'textwidth', Vim's own wrapping is left to do its work.
function! kiv#format(lnum, count) abort
  if mode() =~# '[iR]'
    return 1
  endif
  let l:last = a:lnum + a:count - 1
  let l:out = s:formatted(getline(1, '$'), a:lnum, l:last)
  if type(l:out) == v:t_list && l:out[a:lnum - 1 : l:last - 1] !=# getline(a:lnum, l:last)
    call setline(a:lnum, l:out[a:lnum - 1 : l:last - 1])
  endif
  return 0
endfunction

" 'indentexpr': the indentation the formatter gives the line. A blank line
" gets that of a word standing alone there, as the language server does for
" the line Enter opens.
function! kiv#indent(lnum) abort
  let l:lines = getline(1, '$')
  if l:lines[a:lnum - 1] =~# '^\s*$'
    let l:lines[a:lnum - 1] = 'x'
  endif
  let l:out = s:formatted(l:lines, a:lnum, a:lnum)
  return type(l:out) == v:t_list ? strdisplaywidth(matchstr(l:out[a:lnum - 1], '^\s*')) : -1
endfunction
