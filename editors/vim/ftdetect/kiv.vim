" Kiv sources, and the lexer's rule files that the language server checks.
autocmd BufRead,BufNewFile *.kiv setfiletype kiv
autocmd BufRead,BufNewFile *.rules setfiletype kivrules
