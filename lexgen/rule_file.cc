#include "rule_file.h"

#include <initializer_list>

#include "generators.h"

using kivlex_program::env;

RuleFile::RuleFile() {
  init_env(&env);
  for (dyn *d : {&source_, &tokens_, &line_, &result_, &prepared_, &name_, &code_, &rules_})
    dynInit(&env, d, 0);
}

RuleFile::~RuleFile() {
  for (dyn *d : {&tokens_, &source_, &line_, &result_, &prepared_, &name_, &code_, &rules_})
    dynFree(&env, d);
}

RuleFile::Step RuleFile::parse() {
  if (lire_regles_lex(&env, &rules_, "lexlex") != 0) return Step::rules_unavailable;
  // The calls' results do not all tell of memory that ran out: the count does.
  const int64_t before = dynAllocFailures(&env);
  init_reg_lex(&env, &rules_, &prepared_);
  dynErase(&env, &source_, "\r");
  dynRemove(&env, &source_, nullptr, 0, -1);
  parse_status_ = 0;
  while (parse_status_ == 0 && dynRemove(&env, &source_, &line_, 10, 0) >= 0) {
    lex(&env, &rules_, &line_, &tokens_);
    parse_status_ = parse_lex(&env, &tokens_, &result_, &prepared_, &name_, &code_);
  }
  return dynAllocFailures(&env) == before ? Step::done : Step::out_of_memory;
}

RuleFile::Step RuleFile::generate(int *status) {
  const int64_t before = dynAllocFailures(&env);
  dynLet(&env, &source_, result_.data, static_cast<int32_t>(result_.len));
  genere_code_c(&result_, &prepared_, &name_, &code_);
  *status = genere_code_h(&source_, &prepared_, &name_, &code_);
  return dynAllocFailures(&env) == before ? Step::done : Step::out_of_memory;
}
