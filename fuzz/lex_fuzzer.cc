// The lexer with the Kiv rule set on any line: the tokens cover every byte
// in order, columns strictly increase, the texts give back the line, the
// tokens are those of the plain byte-by-byte walk, and the record is the
// same byte for byte whether the set's compiled scanner or the table walk
// (its text registered under another name) cut the line, and whether a
// NUL follows the line, as it follows a record's text, the byte the input
// ends with, as in a view into a larger text, or nothing that may be read.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kiv.h"
#include "test_scan_reference.h"
#include "test_support.h"

namespace {

using kiv_test::split;

std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (static_cast<uint8_t>(s[i]) == 252) {
      FUZZ_CHECK(i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '2');
      out += static_cast<char>(252 + (s[++i] - '0'));
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static struct env e;
  static dyn rules;
  static dyn walked;
  static bool loaded =
      (init_env(&e), kiv_test::load_both_scanners(&e, "kivlex", &rules, &walked));
  FUZZ_CHECK(loaded);
  std::string line(reinterpret_cast<const char *>(data), size);
  for (char &c : line)
    if (c == '\n') c = ' ';  // a line holds no line feed
  dyn text, tokens;
  dynInit(&e, &text, 0);
  dynInit(&e, &tokens, 0);
  dynLet(&e, &text, line.data(), static_cast<int32_t>(line.size()));
  lex(&e, &rules, &text, &tokens);
  std::string record(tokens.data, static_cast<size_t>(tokens.len));
  if (line.empty()) {
    FUZZ_CHECK(record.empty());
  } else {
    std::vector<std::string> fields = split(record, '\xfe');
    FUZZ_CHECK(fields.size() == 3);
    std::vector<std::string> texts = split(fields[0], '\xfd'), codes = split(fields[1], '\xfd'),
                             cols = split(fields[2], '\xfd');
    FUZZ_CHECK(texts.size() == codes.size() && codes.size() == cols.size());
    int32_t n = dynDcount(&e, &tokens, 253, 2, 254);
    FUZZ_CHECK(n == static_cast<int32_t>(codes.size()));
    std::string rebuilt;
    int64_t last_col = 0;
    for (size_t i = 0; i < cols.size(); ++i) {
      int64_t col = std::stoll(cols[i]), code = std::stoll(codes[i]);
      FUZZ_CHECK(col > last_col && col == static_cast<int64_t>(rebuilt.size()) + 1);
      FUZZ_CHECK(code >= 0 && code <= 99);
      std::string t = unescape(texts[i]);
      FUZZ_CHECK(!t.empty());
      rebuilt += t;
      last_col = col;
      dyn scratch;
      dynInit(&e, &scratch, 0);
      FUZZ_CHECK(dynExtractSubFieldAsNumber(&e, &tokens, 2, static_cast<int32_t>(i + 1),
                                            &scratch) == code);
      dynFree(&e, &scratch);
    }
    FUZZ_CHECK(rebuilt == line);
  }
  FUZZ_CHECK(kiv_test::record_tokens(&tokens) == kiv_test::reference_tokens(&rules, line));
  dyn walked_tokens;
  dynInit(&e, &walked_tokens, 0);
  lex(&e, &walked, &text, &walked_tokens);
  FUZZ_CHECK(std::string(walked_tokens.data, static_cast<size_t>(walked_tokens.len)) == record);
  if (text.cap > 0) {
    text.data[text.len] = size > 0 ? static_cast<char>(data[size - 1]) : 'a';
    lex(&e, &rules, &text, &walked_tokens);
    text.data[text.len] = '\0';
    FUZZ_CHECK(std::string(walked_tokens.data, static_cast<size_t>(walked_tokens.len)) == record);
  }
  // A record without room of its own, its text the last bytes of an
  // allocation: the lexer reads nothing past them, and writes the same.
  std::vector<char> borrowed_bytes(line.begin(), line.end());
  dyn borrowed{0, borrowed_bytes.data(), static_cast<int64_t>(borrowed_bytes.size()), nullptr, 0};
  lex(&e, &rules, &borrowed, &walked_tokens);
  FUZZ_CHECK(std::string(walked_tokens.data, static_cast<size_t>(walked_tokens.len)) == record);
  dynFree(&e, &walked_tokens);
  dynFree(&e, &text);
  dynFree(&e, &tokens);
  return 0;
}
