/* The "kivlex" token classes as an re2c scanner, a benchmark-only peer of
 * libkiv's lexer: it counts the tokens of a whole buffer. Same classes, same
 * priorities (longest match, then the earlier class); a line feed ends every
 * token and is counted apart, as libkiv lexes line by line. */
#include <stddef.h>

#include "peer_scanner.h"

size_t peer_count_tokens(const unsigned char *text, size_t size, size_t *lines) {
  /* The NUL after the text is the sentinel; a NUL inside it is a byte like
   * any other (YYLIMIT tells them apart). */
  const unsigned char *YYCURSOR = text, *YYLIMIT = text + size, *YYMARKER = text;
  size_t tokens = 0;
  *lines = 0;
  for (;;) {
    /*!re2c
      re2c:define:YYCTYPE = "unsigned char";
      re2c:yyfill:enable = 0;
      re2c:eof = 0;

      $ { return tokens; }
      "\n" { ++*lines; continue; }
      [ \t]+ { ++tokens; continue; }
      "//" [^\n]* { ++tokens; continue; }
      'begin' { ++tokens; continue; }
      'background' { ++tokens; continue; }
      'library' { ++tokens; continue; }
      'end' { ++tokens; continue; }
      'except' { ++tokens; continue; }
      'throw' { ++tokens; continue; }
      'catch' { ++tokens; continue; }
      'include' { ++tokens; continue; }
      'sub' { ++tokens; continue; }
      'endsub' { ++tokens; continue; }
      'if' { ++tokens; continue; }
      'then' { ++tokens; continue; }
      'else' { ++tokens; continue; }
      'elseif' { ++tokens; continue; }
      'endif' { ++tokens; continue; }
      'do' { ++tokens; continue; }
      'call' { ++tokens; continue; }
      'invoke' { ++tokens; continue; }
      'return' { ++tokens; continue; }
      'returnon' { ++tokens; continue; }
      'loop' { ++tokens; continue; }
      'endloop' { ++tokens; continue; }
      'foreach' { ++tokens; continue; }
      'in' { ++tokens; continue; }
      'like' { ++tokens; continue; }
      'endfor' { ++tokens; continue; }
      'break' { ++tokens; continue; }
      'breakon' { ++tokens; continue; }
      'continue' { ++tokens; continue; }
      'continueon' { ++tokens; continue; }
      'nop' { ++tokens; continue; }
      'part' { ++tokens; continue; }
      'echonl' { ++tokens; continue; }
      'echo' { ++tokens; continue; }
      'input' { ++tokens; continue; }
      'declare' { ++tokens; continue; }
      'let' { ++tokens; continue; }
      'delet' { ++tokens; continue; }
      'new' { ++tokens; continue; }
      'class' { ++tokens; continue; }
      'this' { ++tokens; continue; }
      'parent' { ++tokens; continue; }
      'hold' { ++tokens; continue; }
      'precision' { ++tokens; continue; }
      'setsep' { ++tokens; continue; }
      'int' { ++tokens; continue; }
      'frac' { ++tokens; continue; }
      'abs' { ++tokens; continue; }
      'neg' { ++tokens; continue; }
      'round' { ++tokens; continue; }
      'type' { ++tokens; continue; }
      'len' { ++tokens; continue; }
      'count' { ++tokens; continue; }
      'dcount' { ++tokens; continue; }
      'field' { ++tokens; continue; }
      'index' { ++tokens; continue; }
      'search' { ++tokens; continue; }
      'change' { ++tokens; continue; }
      'format' { ++tokens; continue; }
      'insert' { ++tokens; continue; }
      'remove' { ++tokens; continue; }
      'tonum' { ++tokens; continue; }
      'tostring' { ++tokens; continue; }
      'and' { ++tokens; continue; }
      'or' { ++tokens; continue; }
      'not' { ++tokens; continue; }
      'typeof' { ++tokens; continue; }
      "=" | "==" { ++tokens; continue; }
      "<>" | "!=" { ++tokens; continue; }
      ">" | "<" | ">=" | "<=" { ++tokens; continue; }
      "(" | ")" | "[" | "]" | "{" | "}" | "@" { ++tokens; continue; }
      "\"" ([^"\\\n] | "\\" [^\n])* "\"" { ++tokens; continue; }
      "'" ([^'\\\n] | "\\" [^\n])* "'" { ++tokens; continue; }
      [A-Za-z_] [A-Za-z0-9_]* { ++tokens; continue; }
      "$" [A-Za-z0-9_]+ { ++tokens; continue; }
      [0-9]+ "." [0-9]+ { ++tokens; continue; }
      [0-9]+ { ++tokens; continue; }
      "-" | "+" | "*" | "/" | "\\" | "%" | "&" | "," | "." | ":" { ++tokens; continue; }
      [^] { ++tokens; continue; }
    */
  }
}
