// kiv lex: compiles a lexer rule file as kivlex does, with errors the way
// compilers report them.
#ifndef KIV_CLI_LEX_COMMAND_H
#define KIV_CLI_LEX_COMMAND_H

#include <cstdint>
#include <string>
#include <string_view>

#include "streams.h"

// Runs `kiv lex` with its arguments (argv[0] is "lex"). Returns the exit
// status: 0, the status of the rule line that failed to parse, 1 when the
// file cannot be read or written or memory ran out, 2 usage.
int run_lex(int argc, char **argv, const Streams &io);

// Rule lines this long or longer are refused, as an error of the line
// (status 12), rather than parsed: lexing and parsing a line of short
// tokens takes some hundred times its size, and no rule needs such a line.
// kivlex, which kiv lex follows otherwise, parses them.
constexpr int64_t kLongestRuleLine = int64_t{1} << 20;

// The bytes of a rule file as the parser reads them: without a UTF-8 byte
// order mark, CR LF lines read as LF.
std::string rule_text(std::string_view source);

// Where and why a rule file failed to parse, from the parse result's last
// line ("ligne L, colonne C: message"); line and column count from 1, and
// are 0 when that line has another form (message is then the whole line).
struct RuleError {
  int line = 0, column = 0;
  std::string message;
};
RuleError rule_error_of(std::string_view result);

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
