// One rule file compiled the way kivlex compiles it: its records and the
// two steps (parse, then generate), each telling whether memory ran out, so
// that kivlex and `kiv lex` print the results each in their own way.
#ifndef KIVLEX_RULE_FILE_H
#define KIVLEX_RULE_FILE_H

#include <cstdint>
#include <string_view>

#include "kiv.h"

class RuleFile {
 public:
  // Makes the records, in kivlex's program environment (made ready first
  // when it is not). A line of `longest_line` bytes or more, when it is
  // given, ends the parse before it is lexed, as an error of status 12 at
  // its column 1: its tokens and their parse take some hundred times a
  // line of short tokens. kivlex gives none, and parses every line.
  explicit RuleFile(int64_t longest_line = 0);
  // Frees every record, whatever step ran.
  ~RuleFile();
  RuleFile(const RuleFile &) = delete;
  RuleFile &operator=(const RuleFile &) = delete;

  // rules_unavailable: "lexlex" does not load; rules_out_of_memory: it
  // does not for want of memory; out_of_memory: a later step ran out.
  enum class Step { done, rules_unavailable, rules_out_of_memory, out_of_memory };

  // The rule file's bytes, for the caller to fill (dynRead) before parse(),
  // which consumes them.
  dyn *source() { return &source_; }

  // Lexes and parses the source line by line with "lexlex" loaded, up to
  // the first line that fails; its status is then parse_status() and its
  // message ends result(). After out_of_memory nothing built may be shown.
  // The source is released as soon as its last line is taken, and at the
  // latest when the parse stops; a long line's predecessors go before it
  // is lexed.
  Step parse();
  int parse_status() const { return parse_status_; }
  // The parse result; after generate(), the C code.
  std::string_view result() const { return {result_.data, static_cast<size_t>(result_.len)}; }

  // After a parse that succeeded: makes the C code (result()) and the
  // header text (header()); *status receives the generators' status.
  Step generate(int *status);
  std::string_view header() const { return {header_.data, static_cast<size_t>(header_.len)}; }

 private:
  // Takes the next line of the source into line_ and adds its length, its
  // line feed included, to *taken (the bytes of source_ taken so far);
  // false when no line is left.
  bool take_line(int64_t *taken);
  // Leaves in source_, in fresh room, only its last `rest` bytes, the ones
  // not taken yet; false, source_ unchanged, when they could not be
  // copied. (Memory that runs out after the file's room is released
  // loses the rest, and the parse then ends out of memory.)
  bool keep_only_rest(int64_t rest);
  // Ends the result with the error of a line too long to parse; the
  // parse's status, or -1 when memory ran out.
  int32_t refuse_long_line();

  dyn source_;            // the rule file
  dyn header_;            // a copy of the parse result; later the header text
  dyn tokens_;            // the tokens of the current line
  dyn line_;              // the current line
  dyn result_;            // the parse result; later the C code
  dyn prepared_;          // the parser's view of "lexlex"; later the class list
  dyn name_;              // the parser's line count; the generators' scratch
  dyn code_;              // the parser's scratch; the generators' scratch
  dyn rules_;             // the rule set "lexlex"
  int64_t longest_line_;  // 0: no limit
  int64_t line_no_ = 0;   // the lines taken so far
  int parse_status_ = 0;
};

#endif
