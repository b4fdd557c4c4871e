#include "lexgen/rule_file.h"

#include <initializer_list>
#include <string>

#include "lexgen/generators.h"

using kivlex_program::env;

namespace {

// Runs `calls`, calls of libkiv whose results do not all tell of memory
// that ran out, and tells by the thread's failure count whether any did.
template <class Calls>
bool ran_out_of_memory(Calls &&calls) {
  const int64_t before = dynAllocFailures(&env);
  calls();
  return dynAllocFailures(&env) != before;
}

// Lines of this length or more are not kept once lexed, nor is the part
// of the file before them: fresh room for the next line, or a copy of the
// shorter rest of the file, costs little next to lexing as many bytes.
constexpr int64_t kLongLine = int64_t{64} << 10;

}  // namespace

// parse_lex's status for a line past what it parses.
constexpr int32_t kTooComplex = 12;

RuleFile::RuleFile(int64_t longest_line) : longest_line_(longest_line) {
  init_env(&env);
  for (dyn *d :
       {&source_, &header_, &tokens_, &line_, &result_, &prepared_, &name_, &code_, &rules_})
    dynInit(&env, d, 0);
}

RuleFile::~RuleFile() {
  for (dyn *d :
       {&tokens_, &source_, &header_, &line_, &result_, &prepared_, &name_, &code_, &rules_})
    dynFree(&env, d);
}

RuleFile::Step RuleFile::parse() {
  int32_t loaded = 0;
  if (ran_out_of_memory([&] { loaded = lire_regles_lex(&env, &rules_, "lexlex"); }) && loaded != 0)
    return Step::rules_out_of_memory;
  if (loaded != 0) return Step::rules_unavailable;
  const bool short_of_memory = ran_out_of_memory([&] {
    init_reg_lex(&env, &rules_, &prepared_);
    dynErase(&env, &source_, "\r");
    dynRemove(&env, &source_, nullptr, 0, -1);
    parse_status_ = 0;
    int64_t taken = 0;
    while (parse_status_ == 0 && take_line(&taken)) {
      if (longest_line_ > 0 && line_.len >= longest_line_) {
        parse_status_ = refuse_long_line();
        break;
      }
      lex(&env, &rules_, &line_, &tokens_);
      // A long line is released once lexed, so that it is not held beside
      // its tokens and their parse; a short one keeps its room for the next.
      if (line_.len >= kLongLine) dynFree(&env, &line_);
      parse_status_ = parse_lex(&env, &tokens_, &result_, &prepared_, &name_, &code_);
    }
    dynFree(&env, &source_);
    dynFree(&env, &tokens_);
  });
  return short_of_memory ? Step::out_of_memory : Step::done;
}

bool RuleFile::take_line(int64_t *taken) {
  const int32_t got = dynRemove(&env, &source_, &line_, '\n', 0);
  if (got < 0) return false;
  ++line_no_;
  *taken += line_.len + got;
  // The file's room is not held while its last line, or a long line
  // before a shorter rest, is lexed and parsed: what is left of the file
  // moves to fresh room, a copy shorter than the line.
  const int64_t rest = source_.len - *taken;
  if ((rest == 0 || (line_.len >= kLongLine && rest < line_.len)) && keep_only_rest(rest))
    *taken = 0;
  return true;
}

bool RuleFile::keep_only_rest(int64_t rest) {
  dyn kept;
  dynInit(&env, &kept, 0);
  // Separator 0: the next item is all that is left.
  if (rest > 0) dynRemove(&env, &source_, &kept, 0, 0);
  const bool whole = kept.len == rest;
  if (whole) {
    dynFree(&env, &source_);
    dynConcat(&env, &source_, &kept);
  }
  dynFree(&env, &kept);
  return whole;
}

int32_t RuleFile::refuse_long_line() {
  const std::string error = "\nligne " + std::to_string(line_no_) +
                            ", colonne 1: ligne trop longue (" + std::to_string(longest_line_) +
                            " octets ou plus)";
  dynFree(&env, &line_);
  return dynConcatSz(&env, &result_, error.data(), static_cast<int32_t>(error.size())) == 0
             ? kTooComplex
             : -1;
}

RuleFile::Step RuleFile::generate(int *status) {
  const bool short_of_memory = ran_out_of_memory([&] {
    dynLet(&env, &header_, result_.data, static_cast<int32_t>(result_.len));
    genere_code_c(&result_, &prepared_, &name_, &code_);
    *status = genere_code_h(&header_, &prepared_, &name_, &code_);
  });
  return short_of_memory ? Step::out_of_memory : Step::done;
}
