#include "formatter/engine.h"
#include "formatter/engine_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

namespace {

// The engine's output, which every test here also asks of the road that
// reads each line's whole token record: both must give the same bytes.
std::string format(const std::string &text, int mode = 1) {
  init_env(&env);
  std::string out = engine_output(text, mode);
  EXPECT_EQ(engine_output_from_records(text, mode), out) << "mode " << mode << " source:\n"
                                                         << text.substr(0, 200);
  return out;
}

// The engine's status for `text` in `mode` with an output of at most
// `limit` bytes, and its text when it formatted it.
int format_within(const std::string &text, int mode, int64_t limit, std::string *out) {
  init_env(&env);
  const int64_t kept = engine_max_output;
  engine_max_output = limit;
  dyn source, output;
  dynInit(&env, &source, 0);
  dynInit(&env, &output, 0);
  dynLet(&env, &source, text.data(), static_cast<int32_t>(text.size()));
  const int status = formater_source_checked(&source, &output, mode);
  out->assign(output.data, static_cast<size_t>(output.len));
  dynFree(&env, &source);
  dynFree(&env, &output);
  engine_max_output = kept;
  return status;
}

}  // namespace

TEST(Engine, WorkedExample) {
  const std::string source =
      "sub main()\n"
      "if x then\n"
      "  y = 1\n"
      "      else\n"
      "y = 2\n"
      "endif\n"
      "\n"
      "// done\n"
      "endsub\n"
      "endsub\n";
  EXPECT_EQ(format(source),
            "sub main()\n"
            "   if x then\n"
            "      y = 1\n"
            "   else\n"
            "      y = 2\n"
            "   endif\n"
            "\n"
            "   // done\n"
            "endsub\n"
            "endsub");
}

TEST(Engine, TrailingCommentsGoToTheNextTabStop) {
  struct Case {
    const char *name;
    std::string source, want;
  } cases[] = {
      {"level 1, code of 10", "sub s\nabcdefghij  //comment\n", "sub s\n   abcdefghij   //comment"},
      {"code of exactly 8 gets a full tab", "abcdefgh // c", "abcdefgh        // c"},
      {"tabs and spaces before the comment", "x = 1 \t  // c", "x = 1 \t // c"},
      {"a comment-only line is not moved", "sub s\n      // only\n", "sub s\n   // only"},
      {"comment text unchanged", "x //  a \"b\"  ", "x       //  a \"b\"  "},
  };
  for (const Case &c : cases) EXPECT_EQ(format(c.source), c.want) << c.name;
  std::string level1 = format("sub s\nabcdefghij  //comment\n");
  std::string line2 = level1.substr(level1.find('\n') + 1);
  EXPECT_EQ(line2.find("//"), 16u);
  EXPECT_EQ(line2.size(), 25u);
}

TEST(Engine, LinesAndLevels) {
  struct Case {
    const char *name;
    std::string source, want;
  } cases[] = {
      {"empty source", "", ""},
      {"trailing blanks kept without a comment", "x = 1   \n", "x = 1   "},
      {"closer and middle at level 0 stay at 0", "endif\nelse\nx\n", "endif\nelse\nx"},
      {"except and elseif stand with the opener",
       "begin\na\nexcept\nb\nend\nif a\nb\nelseif c\nd\nendif",
       "begin\n   a\nexcept\n   b\nend\nif a\n   b\nelseif c\n   d\nendif"},
      {"opener and closer on one line is an opener", "if a then b endif\nc",
       "if a then b endif\n   c"},
      {"keywords in any case", "LOOP\nx\nEndLoop", "LOOP\n   x\nEndLoop"},
      {"empty lines inside kept, at the end dropped", "a\n\n\nb\n\n\n", "a\n\n\nb"},
      {"no final line feed", "sub s\nx", "sub s\n   x"},
      {"blank-only line becomes its indentation", "sub s\n      \nx\nendsub",
       "sub s\n   \n   x\nendsub"},
      {"every opener and closer",
       "library l\nbackground b\nforeach x in y\nendfor\nend\nend\nsub\nendsub",
       "library l\n   background b\n      foreach x in y\n      endfor\n   end\nend\nsub\nendsub"},
      {"an unmatched byte first", "\x01 x", "\x01 x"},
  };
  for (const Case &c : cases) EXPECT_EQ(format(c.source), c.want) << c.name;
}

TEST(Engine, LineEnds) {
  EXPECT_EQ(format("sub s\r\nx\r\nendsub\r\n"), "sub s\r\n   x\r\nendsub");
  EXPECT_EQ(format("sub s\nx\ry\n"), "sub s\n   x\ry");
  EXPECT_EQ(format("sub s\r\nx\ry\nendsub"), "sub s\r\n   xy\r\nendsub");
}

TEST(Engine, BytesOfAnyValueSurviveInStringsAndComments) {
  const std::string bytes("\0\xfd\xfe\xe9\xff\xfc", 6);
  const std::string code = "x = \"" + bytes + "\"", comment = "// " + bytes;
  // Indented, the code is 3 + 12 columns: one space to the tab stop at 16.
  EXPECT_EQ(format("sub s\n" + code + " " + comment), "sub s\n   " + code + " " + comment);
  EXPECT_EQ(format(comment + "\n" + code), comment + "\n" + code);
}

TEST(Engine, UnloadableRuleSetGivesAnExactCopy) {
  init_env(&env);
  ajouter_regles_lex(&env, "kivlex", nullptr);
  const std::string source = "  sub s\r\n x // c\n\n\n";
  EXPECT_EQ(format(source, 1), source);
  EXPECT_EQ(format(source, 2), source);
  retirer_regles_lex(&env, "kivlex");
}

TEST(Engine, AlignedCommentsMode) {
  const std::string source =
      "sub s\n"
      "x = 1 // one\n"
      "longer_name = 2 // two\n"
      "y = 3 // three\n"
      "z = 4\n"
      "a = 5 // alone\n"
      "\n"
      "b = 6 // run\n"
      "// own line\n"
      "c = 7 // run\n"
      "endsub";
  EXPECT_EQ(format(source, 2),
            "sub s\n"
            "   x = 1                // one\n"
            "   longer_name = 2      // two\n"
            "   y = 3                // three\n"
            "   z = 4\n"
            "   a = 5        // alone\n"
            "\n"
            "   b = 6        // run\n"
            "   // own line\n"
            "   c = 7        // run\n"
            "endsub");
  EXPECT_EQ(format("a // x\r\nbb // y\r\n", 2), "a       // x\r\nbb      // y");
}

namespace {

// A random Kiv-like source of up to 40 lines.
std::string random_source(std::mt19937 &rng) {
  const char *pieces[] = {"sub f(a)",
                          "endsub",
                          "if a then",
                          "elseif b",
                          "else",
                          "endif",
                          "loop",
                          "endloop",
                          "foreach x in y",
                          "endfor",
                          "begin",
                          "except",
                          "end",
                          "x = 1",
                          "call f(\"s // t\")",
                          "// note",
                          "y = 'q' // tail",
                          "  ",
                          "",
                          "\t",
                          "z\t=  2 \t// c",
                          "\xfe\xfd",
                          "IF x",
                          "Endif",
                          "s = \"open // not a comment",
                          "t = 'a\\'b' & \"\\\"\" // \"q\""};
  std::string src;
  int lines = static_cast<int>(rng() % 40);
  for (int i = 0; i < lines; ++i) {
    src += std::string(rng() % 7, rng() % 2 ? ' ' : '\t');
    src += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    src += rng() % 5 ? "\n" : "\r\n";
  }
  return src;
}

}  // namespace

// Random Kiv-like sources: formatting twice gives the first result again,
// in both modes, and no line is added.
TEST(Engine, IdempotentOverAGeneratedCorpus) {
  std::mt19937 rng(7);
  for (int file = 0; file < 200; ++file) {
    const std::string src = random_source(rng);
    for (int mode : {1, 2}) {
      std::string once = format(src, mode), twice = format(once, mode);
      // The documented exception: blank lines at the very end of the
      // first output are dropped by the second run.
      std::string trimmed = once;
      while (!trimmed.empty()) {
        size_t eol = trimmed.rfind('\n');
        std::string last = trimmed.substr(eol == std::string::npos ? 0 : eol + 1);
        if (last.find_first_not_of(" \r") != std::string::npos) break;
        trimmed.erase(eol == std::string::npos ? 0 : eol);
      }
      if (trimmed != once) once = format(once, mode), twice = format(once, mode);
      EXPECT_EQ(twice, once) << "mode " << mode << " source:\n" << src;
      EXPECT_LE(std::count(once.begin(), once.end(), '\n'),
                std::count(src.begin(), src.end(), '\n'));
    }
  }
}

// The built-in rule set is scanned by code made at build time; its text
// registered under its own name is compiled at load and scanned by the
// table walk. Both give the same bytes, in both modes.
TEST(Engine, CompiledScannerAndTableWalkFormatAlike) {
  init_env(&env);
  dyn rules;
  dynInit(&env, &rules, 0);
  ASSERT_EQ(lire_regles_lex(&env, &rules, "kivlex"), 0);
  const std::string text(rules.data, static_cast<size_t>(rules.len));
  dynFree(&env, &rules);
  std::mt19937 rng(11);
  for (int file = 0; file < 100; ++file) {
    const std::string src = random_source(rng);
    for (int mode : {1, 2}) {
      const std::string compiled = format(src, mode);
      ASSERT_EQ(ajouter_regles_lex(&env, "kivlex", text.c_str()), 0);
      EXPECT_EQ(format(src, mode), compiled) << "mode " << mode << " source:\n" << src;
      ASSERT_EQ(retirer_regles_lex(&env, "kivlex"), 0);
    }
  }
}

// Lines of a megabyte and more give their records' room back as soon as
// they are read: the lines after them, in both modes, come out as if the
// big ones had been short.
TEST(Engine, HugeLinesBetweenOrdinaryOnes) {
  const auto to_stop = [](const std::string &code) {
    return code + std::string(8 - code.size() % 8, ' ');
  };
  const std::string big(3 << 19, 'x'), open_string = "let s = \"" + big;
  const std::string source = "if a then\n" + big + " = 1   // set\n" + open_string +
                             "\n   y = 2 // after\nendif\n" + big + "\nz=3\t//c";
  const std::string first = to_stop("   " + big + " = 1") + "// set";
  EXPECT_EQ(format(source), "if a then\n" + first + "\n   " + open_string +
                                "\n   y = 2        // after\nendif\n" + big + "\nz=3\t    //c");
  const std::string aligned = format(source, 2);
  EXPECT_EQ(aligned.substr(0, aligned.find('\n', 10)), "if a then\n" + first);
  EXPECT_EQ(aligned.substr(aligned.rfind('\n') + 1), "z=3\t    //c");
}

// Lines that test where a line's ends lie: the engine reads the first,
// second and last token alone, and must find what the record gives
// (format() compares the two on every source here), huge lines included.
TEST(Engine, BothRoadsGiveTheSameBytesOnHostileLines) {
  const std::string lines[] = {
      "x",
      "\t",
      "  // only a comment",
      "x// no blank before the comment",
      "   \x01 // an unmatched byte first",
      "let s = \"never closed // not a comment",
      "let s = 'never closed",
      std::string("\xfc\xfd\xfe = \"\0\" // \xfe", 14),
      "if a // c",
      "  endif\t// c\t",
      " \t ",
      "else",
      "a\rb // c",
  };
  std::string source;
  for (const std::string &line : lines) source += line + "\n";
  for (int mode : {1, 2}) {
    format(source, mode);
    format("sub s\r\n" + source, mode);
  }
  const std::string big(3 << 19, 'x');
  const std::string huge = "if a\n" + big + " = 1 // c\n  \"" + big + "\n" + " " + big + "\nendif";
  for (int mode : {1, 2}) EXPECT_EQ(engine_output_from_records(huge, mode), format(huge, mode));
}

// A result may take the output's room to the byte, carriage returns put
// back, blank lines and tab stops included; one byte more stops the run.
TEST(Engine, ResultsPastTheOutputsRoomAreRefused) {
  const std::string nested = "sub a\nif x then\nloop\ny = 1 // c\n\nz // d\nendloop\n\n\n";
  const struct {
    std::string source;
    int mode;
  } cases[] = {
      {nested, 1},
      {nested, 2},
      {"sub a\r\nif x then\r\n\r\ny // c\r\nz\r\n", 1},
      {"sub a\r\nif x then\r\n\r\ny // c\r\nzz // d\r\n", 2},
      {"\n\n  sub a\n", 1},
  };
  for (const auto &c : cases) {
    std::string whole, within;
    ASSERT_EQ(format_within(c.source, c.mode, INT64_MAX, &whole), 0);
    const auto size = static_cast<int64_t>(whole.size());
    EXPECT_EQ(format_within(c.source, c.mode, size, &within), 0) << c.source;
    EXPECT_EQ(within, whole) << c.source;
    EXPECT_EQ(format_within(c.source, c.mode, size - 1, &within), EFBIG) << c.source;
  }
}

// Deep nesting: a source of a few kilobytes whose result would be
// megabytes stops as soon as its lines pass the room, not at the end.
TEST(Engine, DeepNestingStopsAtTheRoom) {
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "sub a\n";
  std::string whole, within;
  ASSERT_EQ(format_within(source, 1, INT64_MAX, &whole), 0);
  ASSERT_GT(whole.size(), size_t{5} << 20);
  EXPECT_EQ(format_within(source, 1, 1 << 20, &within), EFBIG);
  EXPECT_LE(within.size(), size_t{1} << 20);
  EXPECT_EQ(whole.compare(0, within.size(), within), 0);
}
