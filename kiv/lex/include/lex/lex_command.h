// kiv lex: compiles a lexer rule file as kivlex does, with errors the way
// compilers report them.
#ifndef KIV_LEX_LEX_COMMAND_H
#define KIV_LEX_LEX_COMMAND_H

#include <string>
#include <string_view>

#include "common/command_words.h"
#include "common/streams.h"

// Runs `kiv lex` with its arguments (argv[0] is "lex"). Returns the exit
// status (common/exit_status.h): 0 compiled; 2 when a rule line fails to
// parse (the parser's status then stands in the message), the file cannot
// be read or written, memory ran out, or on usage.
int run_lex(int argc, char **argv, const Streams &io);

// The words `kiv lex` takes: its options, then the rule file.
CommandWords lex_words();

// The C code kivlex generates for a rule file, made a file that compiles
// and links on its own against libkiv: the class list as a comment, the
// struct of codes, its variable `r`, the lookup `rg` and init_codes_lex.
std::string complete_c_file(std::string_view generated, std::string_view rules_path);

// The first member of the generated declarations that C reserves (kivlex
// renames only some keywords), or empty: such a file would not compile.
std::string_view reserved_member(std::string_view generated);

// The header text kivlex generates, as a C string literal.
std::string header_literal(std::string_view header);

#endif
