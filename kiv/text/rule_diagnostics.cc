#include "text/rule_diagnostics.h"

#include <cstdio>
#include <new>

#include "lexgen/rule_file.h"
#include "text/thread_environment.h"

RuleError rule_error_of(std::string_view result) {
  RuleError e;
  const std::string last(result.substr(result.rfind('\n') + 1));
  int consumed = 0;
  if (std::sscanf(last.c_str(), "ligne %d, colonne %d: %n", &e.line, &e.column, &consumed) < 2 ||
      consumed == 0) {
    e.line = e.column = 0;
    e.message = last;
  } else {
    e.message = last.substr(static_cast<size_t>(consumed));
  }
  return e;
}

std::string rule_text(std::string_view source) {
  std::string text(source);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::erase(text, '\r');
  return text;
}

std::optional<RuleError> first_rule_error(std::string_view source) {
  RuleFile rf(kLongestRuleLine);
  const std::string parsed_text = rule_text(source);
  if (dynLet(thread_environment(), rf.source(), parsed_text.data(),
             static_cast<int32_t>(parsed_text.size())) != 0)
    throw std::bad_alloc();
  const RuleFile::Step step = rf.parse();
  if (step == RuleFile::Step::out_of_memory) throw std::bad_alloc();
  if (step != RuleFile::Step::done || rf.parse_status() == 0) return std::nullopt;
  return rule_error_of(rf.result());
}
