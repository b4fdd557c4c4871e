#include "lexgen/generators.h"

#include <cstring>

using kivlex_program::env;

namespace {

// Names that cannot stand as C identifiers and so take a "_" suffix.
const char *const kReservedWords[] = {"if",    "else",     "do",  "return",
                                      "break", "continue", "int", "typeof"};

bool is_reserved(const char *name) {
  for (const char *word : kReservedWords)
    if (std::strcmp(name, word) == 0) return true;
  return false;
}

// Takes the next name,code pair of the list; false when no whole pair is
// left (an unpaired last name is dropped).
bool next_pair(dyn *list, dyn *name, dyn *code) {
  return dynRemove(&env, list, name, ',', 0) >= 0 && dynRemove(&env, list, code, ',', 0) >= 0;
}

void rewind(dyn *list) { dynRemove(&env, list, nullptr, 0, -1); }

// The identifier of a class: its name, with "_" for a reserved word.
void append_member(dyn *text, const dyn *name) {
  dynConcatSz(&env, text, name->data, -1);
  if (is_reserved(name->data)) dynConcatSz(&env, text, "_", 1);
}

// The generated text goes ten classes to a line (or to a block).
constexpr int kPerGroup = 10;

// Walks every name,code pair of the list into name and code, calling
// `write_pair(place)` with the pair's place in its group (1 to kPerGroup)
// and whether a group came before; returns how many pairs there were.
template <class WritePair>
int for_each_pair(dyn *list, dyn *name, dyn *code, WritePair write_pair) {
  int pairs = 0;
  rewind(list);
  while (next_pair(list, name, code)) {
    write_pair(pairs % kPerGroup + 1, pairs >= kPerGroup);
    ++pairs;
  }
  return pairs;
}

void write_list(dyn *text, dyn *list, dyn *name, dyn *code) {
  for_each_pair(list, name, code, [&](int place, bool after_group) {
    if (place == 1 && after_group) dynConcatSz(&env, text, "\n", 1);
    if (place > 1) dynConcatSz(&env, text, ",", -1);
    dynConcatSz(&env, text, name->data, -1);
    dynConcatSz(&env, text, ",", -1);
    dynConcatSz(&env, text, code->data, -1);
  });
  dynConcatSz(&env, text, "\n\n", 2);
}

void write_declarations(dyn *text, dyn *list, dyn *name, dyn *code) {
  const int pairs = for_each_pair(list, name, code, [&](int place, bool) {
    dynConcatSz(&env, text, place == 1 ? "ent16 " : ",", -1);
    append_member(text, name);
    if (place == kPerGroup) dynConcatSz(&env, text, ";\n", 2);
  });
  if (pairs % kPerGroup != 0) dynConcatSz(&env, text, ";\n\n", 3);
}

void write_initialisers(dyn *text, dyn *list, dyn *name, dyn *code) {
  for_each_pair(list, name, code, [&](int place, bool after_group) {
    if (place == 1 && after_group) dynConcatSz(&env, text, "/* */\n", 6);
    dynConcatSz(&env, text, "r.", -1);
    append_member(text, name);
    dynConcatSz(&env, text, " = rg(e, regles, \"", -1);
    dynConcatSz(&env, text, name->data, -1);
    dynConcatSz(&env, text, "\", tmp);\n", -1);
  });
  dynConcatSz(&env, text, "\n\n", 2);
}

}  // namespace

int genere_code_c(dyn *text, dyn *list, dyn *name, dyn *code) {
  dynSetLen(&env, name, 0);
  dynSetLen(&env, code, 0);
  dynField(&env, text, list, 1, 0, 10, 0, 1);
  dynSetLen(&env, text, 0);
  write_list(text, list, name, code);
  write_declarations(text, list, name, code);
  write_initialisers(text, list, name, code);
  return 0;
}

int genere_code_h(dyn *text, dyn *, dyn *, dyn *) {
  dynErase(&env, text, "\r");
  dynChange(&env, text, "\n", "\\n", 0);
  return 0;
}
