#include "driver.h"

#include <cstdio>
#include <initializer_list>

#include "generators.h"

namespace kivlex_program {
struct env env;
}  // namespace kivlex_program

namespace {

// The eight records of one run, in the order they are made.
struct Records {
  dyn source;    // the rule file; later the header text
  dyn tokens;    // the tokens of the current line
  dyn line;      // the current line
  dyn result;    // the parse result; later the C code
  dyn prepared;  // the parser's view of "lexlex"; later the class list
  dyn work1;
  dyn work2;
  dyn rules;     // the rule set "lexlex"
};

void make(Records *r) {
  for (dyn *d : {&r->source, &r->tokens, &r->line, &r->result, &r->prepared, &r->work1, &r->work2,
                 &r->rules})
    dynInit(&env, d, 0);
}

void release(Records *r) {
  for (dyn *d : {&r->tokens, &r->source, &r->line, &r->result, &r->prepared, &r->work1, &r->work2,
                 &r->rules})
    dynFree(&env, d);
}

// Lexes and parses the rule file line by line with "lexlex" loaded;
// returns the status of the
// first line that fails, or 0.
int parse_lines(Records *r) {
  int status = 0;
  init_reg_lex(&env, &r->rules, &r->prepared);
  dynErase(&env, &r->source, "\r");
  dynRemove(&env, &r->source, nullptr, 0, -1);
  while (dynRemove(&env, &r->source, &r->line, 10, 0) >= 0 && status == 0) {
    lex(&env, &r->rules, &r->line, &r->tokens);
    status = parse_lex(&env, &r->tokens, &r->result, &r->prepared, &r->work1, &r->work2);
  }
  return status;
}

// Memory that ran out during the calls since `before` (their results do
// not all tell): nothing they built may be printed.
bool memory_ran_out(int64_t before, const char *path) {
  if (dynAllocFailures(&env) == before) return false;
  std::printf("Memoire insuffisante pour compiler '%s'\n", path);
  return true;
}

// Makes the C code and the header text, then prints both when they are
// whole; -3 when memory ran out.
int generate(Records *r, const char *path) {
  const int64_t before = dynAllocFailures(&env);
  dynLet(&env, &r->source, r->result.data, static_cast<int32_t>(r->result.len));
  genere_code_c(&r->result, &r->prepared, &r->work1, &r->work2);
  int status = genere_code_h(&r->source, &r->prepared, &r->work1, &r->work2);
  if (memory_ran_out(before, path)) return -3;
  std::printf("\nCode C genere : \n%s\n", r->result.data);
  std::printf("\nCode H genere : \n%s\n", r->source.data);
  return status;
}

}  // namespace

int kivlex_run(int argc, char **argv) {
  if (argc != 2) {
    std::printf("Usage: kivlex <fichier>\n");
    return -3;
  }
  const char *path = argv[1];
  init_env(&env);
  Records r;
  make(&r);
  int status = 0;
  if (dynRead(&env, &r.source, path) != 0) {
    std::printf("Erreur d'acces au fichier '%s'\n", path);
    status = -2;
  } else if (lire_regles_lex(&env, &r.rules, "lexlex") != 0) {
    status = -3;
  } else {
    const int64_t before = dynAllocFailures(&env);
    status = parse_lines(&r);
    if (memory_ran_out(before, path)) {
      status = -3;
    } else {
      std::printf("Resultat (ret=%d):\n%s\n", status, r.result.data);
      if (status == 0) status = generate(&r, path);
    }
  }
  release(&r);
  return status;
}
