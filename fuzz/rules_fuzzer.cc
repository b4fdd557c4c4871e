// The rule-file parser and the DFA compiler on any rule file: every line
// parses or stops with a diagnostic; a file that parses loads and lexes.
#include <string>

#include "fuzz_check.h"
#include "kiv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static struct env e;
  static dyn lexlex;
  static bool loaded =
      (init_env(&e), dynInit(&e, &lexlex, 0), lire_regles_lex(&e, &lexlex, "lexlex") == 0);
  FUZZ_CHECK(loaded);
  dyn source, line, tokens, result, prepared, work1, work2;
  for (dyn *d : {&source, &line, &tokens, &result, &prepared, &work1, &work2}) dynInit(&e, d, 0);
  dynLet(&e, &source, reinterpret_cast<const char *>(data), static_cast<int32_t>(size));
  init_reg_lex(&e, &lexlex, &prepared);
  dynErase(&e, &source, "\r");
  int status = 0;
  while (status == 0 && dynRemove(&e, &source, &line, '\n', 0) >= 0) {
    lex(&e, &lexlex, &line, &tokens);
    status = parse_lex(&e, &tokens, &result, &prepared, &work1, &work2);
  }
  std::string text(result.data, static_cast<size_t>(result.len));
  if (status != 0) {
    FUZZ_CHECK(status >= 1 && status <= 15);
    FUZZ_CHECK(text.rfind("\nligne ") == text.rfind('\n') &&
               text.find(", colonne ") != std::string::npos);
  } else if (!text.empty()) {
    // Printable ASCII but '"' and '\', so that it embeds in a C string.
    for (char c : text) FUZZ_CHECK(c == '\n' || (c >= 32 && c < 127 && c != '"' && c != '\\'));
    FUZZ_CHECK(ajouter_regles_lex(&e, "fuzzed", text.c_str()) == 0);
    dyn rules;
    dynInit(&e, &rules, 0);
    FUZZ_CHECK(lire_regles_lex(&e, &rules, "fuzzed") == 0);
    dynLet(&e, &line, reinterpret_cast<const char *>(data),
           static_cast<int32_t>(size < 200 ? size : 200));
    FUZZ_CHECK(lex(&e, &rules, &line, &tokens) == 0);
    dynFree(&e, &rules);
  }
  for (dyn *d : {&source, &line, &tokens, &result, &prepared, &work1, &work2}) dynFree(&e, d);
  return 0;
}
