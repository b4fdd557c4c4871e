// The formatter engine in both modes on any source: no crash, no line
// added, idempotence (but for the documented case of whitespace-only last
// lines, which the second run drops), and every line keeping its tokens
// apart from its leading blanks and the blanks before a trailing comment;
// each line's tokens are those of the plain byte-by-byte walk, which the
// lexer's shortcuts must not change, and its token record, which is all the
// engine reads of the lexer, is the same byte for byte whether the set's
// compiled scanner or the table walk (its text registered under another
// name) cut the line, and whether the NUL after a record's text follows
// the line or another byte does; and the road of huge lines, which reads a
// line's ends alone, gives the same bytes.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formatter/engine.h"
#include "formatter/engine_output.h"
#include "formatter/token_classes.h"
#include "fuzz_check.h"
#include "test_scan_reference.h"

namespace {

// The lines of a source as the formatter sees them: a text with a CR LF in
// it loses every CR, and a final line feed starts no line.
std::vector<std::string> source_lines(std::string text) {
  if (text.find("\r\n") != std::string::npos) std::erase(text, '\r');
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t p; (p = text.find('\n', at)) != std::string::npos; at = p + 1)
    out.push_back(text.substr(at, p - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

using Token = std::pair<int64_t, std::string>;  // class code, text

// A line's tokens without its leading blank and without the blank right
// before a trailing comment.
std::vector<Token> essential_tokens(dyn *rules, const std::string &line, int64_t blank,
                                    int64_t comment) {
  dyn text, tokens, scratch;
  for (dyn *d : {&text, &tokens, &scratch}) dynInit(&env, d, 0);
  dynLet(&env, &text, line.data(), static_cast<int32_t>(line.size()));
  lex(&env, rules, &text, &tokens);
  std::vector<Token> out;
  int32_t n = tokens.len ? dynDcount(&env, &tokens, 253, 2, 254) : 0;
  for (int32_t i = 1; i <= n; ++i) {
    int64_t code = dynExtractSubFieldAsNumber(&env, &tokens, 2, i, &scratch);
    dynField(&env, &tokens, &scratch, 1, i, 254, 253, 1);
    out.emplace_back(code, std::string(scratch.data, static_cast<size_t>(scratch.len)));
  }
  for (dyn *d : {&text, &tokens, &scratch}) dynFree(&env, d);
  if (!out.empty() && out.front().first == blank) out.erase(out.begin());
  bool trailing = out.size() >= 2 && out.back().first == comment && out.front().first != comment &&
                  out.front().first != 0;
  if (trailing && out[out.size() - 2].first == blank) out.erase(out.end() - 2);
  return out;
}

bool ends_with_blank_line(const std::string &text) {
  size_t eol = text.find_last_of('\n');
  if (eol == std::string::npos) return false;
  return text.find_first_not_of(" \t\r", eol + 1) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static dyn rules, walked;
  static bool loaded =
      (init_env(&env), kiv_test::load_both_scanners(&env, "kivlex", &rules, &walked));
  FUZZ_CHECK(loaded);
  // The codes of two classes, by name: they follow the order of the rule source.
  static const auto code_of = [](const char *name) {
    dyn tmp;
    dynInit(&env, &tmp, 0);
    const int64_t code = rg(&env, &rules, name, &tmp);
    dynFree(&env, &tmp);
    return code;
  };
  static const int64_t blank = code_of("blank"), comment = code_of("comment");
  FUZZ_CHECK(blank > 0 && comment > 0);
  const std::string source(reinterpret_cast<const char *>(data), size);
  for (const std::string &line : source_lines(source)) {
    dyn text, tokens, walked_tokens;
    for (dyn *d : {&text, &tokens, &walked_tokens}) dynInit(&env, d, 0);
    dynLet(&env, &text, line.data(), static_cast<int32_t>(line.size()));
    lex(&env, &rules, &text, &tokens);
    FUZZ_CHECK(kiv_test::record_tokens(&tokens) == kiv_test::reference_tokens(&rules, line));
    const auto same_record = [&] {
      return tokens.len == walked_tokens.len &&
             std::string_view(tokens.data, static_cast<size_t>(tokens.len)) ==
                 std::string_view(walked_tokens.data, static_cast<size_t>(walked_tokens.len));
    };
    lex(&env, &walked, &text, &walked_tokens);
    FUZZ_CHECK(same_record());
    if (text.cap > 0) {
      // The line's first byte after it, where a view into the source would
      // have its line feed or the next line.
      text.data[text.len] = line.empty() ? '"' : line[0];
      lex(&env, &rules, &text, &walked_tokens);
      text.data[text.len] = '\0';
      FUZZ_CHECK(same_record());
    }
    for (dyn *d : {&text, &tokens, &walked_tokens}) dynFree(&env, d);
  }
  for (int mode : {1, 2}) {
    std::string once = engine_output(source, mode), twice = engine_output(once, mode);
    // Every line's head read from its whole token record: the same bytes.
    FUZZ_CHECK(engine_output_from_records(source, mode) == once);
    if (ends_with_blank_line(once)) {
      FUZZ_CHECK(engine_output(twice, mode) == twice);
    } else {
      FUZZ_CHECK(twice == once);
    }
    std::vector<std::string> in = source_lines(source), out = source_lines(once);
    FUZZ_CHECK(out.size() <= in.size());
    for (size_t k = 0; k < out.size(); ++k)
      FUZZ_CHECK(essential_tokens(&rules, out[k], blank, comment) ==
                 essential_tokens(&rules, in[k], blank, comment));
  }
  return 0;
}
