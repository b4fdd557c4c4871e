#include "rule_file.h"

#include <initializer_list>

#include "generators.h"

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

}  // namespace

RuleFile::RuleFile() {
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
    while (parse_status_ == 0 && dynRemove(&env, &source_, &line_, 10, 0) >= 0) {
      lex(&env, &rules_, &line_, &tokens_);
      parse_status_ = parse_lex(&env, &tokens_, &result_, &prepared_, &name_, &code_);
    }
  });
  return short_of_memory ? Step::out_of_memory : Step::done;
}

RuleFile::Step RuleFile::generate(int *status) {
  const bool short_of_memory = ran_out_of_memory([&] {
    dynLet(&env, &header_, result_.data, static_cast<int32_t>(result_.len));
    genere_code_c(&result_, &prepared_, &name_, &code_);
    *status = genere_code_h(&header_, &prepared_, &name_, &code_);
  });
  return short_of_memory ? Step::out_of_memory : Step::done;
}
