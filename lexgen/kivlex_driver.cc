#include "lexgen/kivlex_driver.h"

#include <cstdio>

#include "lexgen/generators.h"
#include "lexgen/rule_file.h"

namespace kivlex_program {
struct env env;
}  // namespace kivlex_program
using kivlex_program::env;

namespace {

int print_memory_ran_out(const char *path) {
  std::printf("Memoire insuffisante pour compiler '%s'\n", path);
  return -3;
}

// Parses the rule file read into `rf`, prints the parse result, then the C
// code and the header text when the parse succeeded; nothing that was
// built is printed once memory ran out.
int compile_and_print(RuleFile *rf, const char *path) {
  const RuleFile::Step parsed = rf->parse();
  // kivlex ends silently when its rule set does not load, whatever the cause.
  if (parsed == RuleFile::Step::rules_unavailable || parsed == RuleFile::Step::rules_out_of_memory)
    return -3;
  if (parsed == RuleFile::Step::out_of_memory) return print_memory_ran_out(path);
  const int status = rf->parse_status();
  std::printf("Resultat (ret=%d):\n%s\n", status, rf->result().data());
  if (status != 0) return status;
  int generated = 0;
  if (rf->generate(&generated) == RuleFile::Step::out_of_memory) return print_memory_ran_out(path);
  std::printf("\nCode C genere : \n%s\n", rf->result().data());
  std::printf("\nCode H genere : \n%s\n", rf->header().data());
  return generated;
}

// Whether everything printed reached standard output.
bool printed_whole() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

}  // namespace

int kivlex_run(int argc, char **argv) {
  if (argc != 2) {
    std::printf("Usage: kivlex <fichier>\n");
    return -3;
  }
  const char *path = argv[1];
  init_env(&env);
  RuleFile rf;
  if (dynRead(&env, rf.source(), path) != 0) {
    std::printf("Erreur d'acces au fichier '%s'\n", path);
    return -2;
  }
  const int status = compile_and_print(&rf, path);
  // A print that failed (a full disk, a closed pipe) turns a success into
  // -4; a failure keeps its own status.
  return status == 0 && !printed_whole() ? -4 : status;
}
