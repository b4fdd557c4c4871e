/*
 * Checks the two kivlex generators against exact expected text, one table of cases for each. Every
 * case goes through one helper that fills fresh records, calls the generator and copies its output
 * into a string. The expected C code for long lists is put together by small builders of numbered
 * classes, so that the cases around the ten-pair group stay readable.
 */
#include "lexgen/generators.h"

#include <gtest/gtest.h>

#include <string>

using kivlex_program::env;

namespace {

// Runs a generator on `text` with junk in the other records, as the driver
// hands it records it used before.
std::string run(int (*generator)(dyn *, dyn *, dyn *, dyn *), const std::string &text) {
  init_env(&env);
  dyn t, list, name, code;
  for (dyn *d : {&t, &list, &name, &code}) {
    dynInit(&env, d, 0);
    // With an empty text, a generator that failed to replace the list's old content would emit the
    // pair junk,1 and fail the comparison.
    dynLet(&env, d, "junk,1,\n", -1);
  }
  dynLet(&env, &t, text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(generator(&t, &list, &name, &code), 0);
  // Copied by length before the records are freed, since the text belongs to the record.
  std::string out(t.data, static_cast<size_t>(t.len));
  for (dyn *d : {&t, &list, &name, &code}) dynFree(&env, d);
  return out;
}

// The first argument is a count, not an end: pairs(2, 11) gives "c11,11,c12,12".
std::string pairs(int n, int first = 1) {
  std::string s;
  for (int i = first; i < first + n; ++i)
    s += (i > first ? "," : "") + ("c" + std::to_string(i)) + "," + std::to_string(i);
  return s;
}

// Both bounds are included, unlike the count that pairs takes.
std::string inits(int first, int last) {
  std::string s;
  for (int i = first; i <= last; ++i)
    s += "r.c" + std::to_string(i) + " = rg(e, regles, \"c" + std::to_string(i) + "\", tmp);\n";
  return s;
}

// The closing semicolon is left to the caller, because a full group ends with one line feed and a
// partial last group with two.
std::string names(int first, int last) {
  std::string s = "ent16 ";
  for (int i = first; i <= last; ++i) s += (i > first ? ",c" : "c") + std::to_string(i);
  return s;
}

}  // namespace

// An empty list still gives four line feeds: two end the list, two end the initialisers, and no
// declaration is written between them.
TEST(GenereCodeC, Table) {
  struct Case {
    const char *name;
    std::string text, want;
  } cases[] = {
      {"empty list", "", "\n\n\n\n"},
      {"a single item", "lonely", "\n\n\n\n"},
      {"three items: the unpaired name is dropped", "a,1,b",
       "a,1\n\nent16 a;\n\nr.a = rg(e, regles, \"a\", tmp);\n\n\n"},
      {"worked example, later lines ignored", "blank,1,if,2,ident,3\n[3030]\nx",
       "blank,1,if,2,ident,3\n\nent16 blank,if_,ident;\n\n"
       "r.blank = rg(e, regles, \"blank\", tmp);\nr.if_ = rg(e, regles, \"if\", tmp);\n"
       "r.ident = rg(e, regles, \"ident\", tmp);\n\n\n"},
      {"exactly ten pairs", pairs(10),
       pairs(10) + "\n\n" + names(1, 10) + ";\n" + inits(1, 10) + "\n\n"},
      {"eleven pairs", pairs(11),
       pairs(10) + "\n" + pairs(1, 11) + "\n\n" + names(1, 10) + ";\n" + names(11, 11) + ";\n\n" +
           inits(1, 10) + "/* */\n" + inits(11, 11) + "\n\n"},
      {"twelve pairs", pairs(12),
       pairs(10) + "\n" + pairs(2, 11) + "\n\n" + names(1, 10) + ";\n" + names(11, 12) + ";\n\n" +
           inits(1, 10) + "/* */\n" + inits(11, 12) + "\n\n"},
      {"reserved words, exactly and only",
       "if,1,else,2,do,3,return,4,break,5,continue,6,int,7,typeof,8,If,9,while,10",
       "if,1,else,2,do,3,return,4,break,5,continue,6,int,7,typeof,8,If,9,while,10\n\n"
       "ent16 if_,else_,do_,return_,break_,continue_,int_,typeof_,If,while;\n"
       "r.if_ = rg(e, regles, \"if\", tmp);\nr.else_ = rg(e, regles, \"else\", tmp);\n"
       "r.do_ = rg(e, regles, \"do\", tmp);\nr.return_ = rg(e, regles, \"return\", tmp);\n"
       "r.break_ = rg(e, regles, \"break\", tmp);\nr.continue_ = rg(e, regles, \"continue\", "
       "tmp);\n"
       "r.int_ = rg(e, regles, \"int\", tmp);\nr.typeof_ = rg(e, regles, \"typeof\", tmp);\n"
       "r.If = rg(e, regles, \"If\", tmp);\nr.while = rg(e, regles, \"while\", tmp);\n\n\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(genere_code_c, c.text), c.want) << c.name;
}

// Quotes and backslashes already in the text must come through unchanged.
TEST(GenereCodeH, Table) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"a\r\nb\nc", "a\\nb\\nc"},
      {"lone\rcr", "lonecr"},
      {"ends\n", "ends\\n"},
      {"q\"uo\\te\\n", "q\"uo\\te\\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(run(genere_code_h, c.text), c.want) << c.text;
}
