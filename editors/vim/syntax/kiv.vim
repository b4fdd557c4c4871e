" Kiv sources, highlighted as the lexer's rule set "kivlex" splits a line and
" as the language server classes each token; the editors' test holds the two
" together on every word class of the rule set.
if exists('b:current_syntax')
  finish
endif

" The lexer scans a line from the left, each token the longest match there.
" Every item is a match that consumes what it covers, so Vim walks a line the
" same way: at a column where several start, the one defined last wins, so
" identifiers come first and the words that outrank them after. A word is a
" keyword only when no letter, digit or underscore follows it (endifx is an
" identifier), whatever came before it (1if is a number and a keyword).
" A carriage return ends a line for the language server: nothing runs across
" one, so a lone one inside a line splits it here too.
syntax case ignore

syntax match kivIdentifier /\h\w*/
syntax match kivIdentifier /\$\w\+/
syntax match kivNumber /\d\+\%(\.\d\+\)\=/
syntax match kivOperator /[=<>()[\]{}@+\-*/\\%&,.:]\|!=/

function! s:words(group, words) abort
  execute 'syntax match' a:group '/\%(' . join(a:words, '\|') . '\)\w\@!/'
endfunction
call s:words('kivConditional', ['if', 'then', 'else', 'elseif', 'endif'])
call s:words('kivRepeat', ['loop', 'endloop', 'foreach', 'in', 'endfor', 'break', 'breakon',
      \ 'continue', 'continueon'])
call s:words('kivException', ['begin', 'except', 'throw', 'catch', 'end'])
call s:words('kivInclude', ['include'])
call s:words('kivKeyword', ['background', 'library', 'sub', 'endsub', 'do', 'call', 'invoke',
      \ 'return', 'returnon', 'like', 'nop', 'part', 'echonl', 'echo', 'input', 'declare', 'let',
      \ 'delet', 'new', 'class', 'this', 'parent', 'hold', 'precision', 'setsep', 'and', 'or',
      \ 'not'])
call s:words('kivFunction', ['int', 'frac', 'abs', 'neg', 'round', 'type', 'len', 'count',
      \ 'dcount', 'field', 'index', 'search', 'change', 'format', 'insert', 'remove', 'tonum',
      \ 'tostring', 'typeof'])
delfunction s:words

syntax match kivString /"\%([^"\\\r]\|\\[^\r]\)*"/
syntax match kivString /'\%([^'\\\r]\|\\[^\r]\)*'/
syntax match kivComment +//[^\r]*+

highlight default link kivIdentifier Identifier
highlight default link kivNumber Number
highlight default link kivOperator Operator
highlight default link kivConditional Conditional
highlight default link kivRepeat Repeat
highlight default link kivException Exception
highlight default link kivInclude Include
highlight default link kivKeyword Keyword
highlight default link kivFunction Function
highlight default link kivString String
highlight default link kivComment Comment

let b:current_syntax = 'kiv'
