" Writes the highlight group of every byte of each file in the argument list
" to $DUMP, as compare-highlighting.mjs reads it. The standard groups lead on
" to Statement, Constant and Identifier in the default colours: cut there,
" the name read is the group the syntax file chose.
try
  for s:group in ['Comment', 'String', 'Number', 'Keyword', 'Conditional', 'Repeat', 'Exception',
        \ 'Include', 'Operator', 'Function', 'Identifier']
    execute 'highlight! link' s:group 'NONE'
  endfor
  let s:rows = []
  for s:file in argv()
    execute 'edit' fnameescape(s:file)
    " The fuzzers' corpus files bear no extension: given the type by hand.
    if fnamemodify(s:file, ':e') !=# 'kiv'
      setfiletype kiv
    endif
    if &filetype !=# 'kiv' || get(b:, 'current_syntax', '') !=# 'kiv'
      throw s:file . ': filetype "' . &filetype . '", syntax "' . get(b:, 'current_syntax', '') . '"'
    endif
    for s:line in range(1, line('$'))
      let s:start = line2byte(s:line) - 1 + (&bomb ? 3 : 0)
      for s:column in range(1, len(getline(s:line)))
        let s:name = synIDattr(synIDtrans(synID(s:line, s:column, 1)), 'name')
        if s:name !=# ''
          call add(s:rows, s:file . "\t" . (s:start + s:column - 1) . "\t" . s:name)
        endif
      endfor
    endfor
  endfor
  if writefile(s:rows, $DUMP) != 0
    throw 'cannot write ' . $DUMP
  endif
catch
  call writefile(['dump-vim: ' . v:exception], '/dev/stderr', 'a')
  cquit!
endtry
qall!
