// The bornes_lex call: a line's count of tokens and its ends, without its
// token record.
#include "dyn_storage.h"
#include "lexer.h"

using namespace kiv;

extern "C" int32_t bornes_lex(struct env *, dyn *rules, const dyn *line, lex_ends *ends) {
  if (ends == nullptr) return -1;
  *ends = lex_ends{};
  return guarded(-1, [&]() -> int32_t {
    Lexer *lexer = lexer_of(rules);
    if (lexer == nullptr || lexer->tables == nullptr) return -1;
    lex_ends found{};  // *ends stays zero if the scan runs out of memory
    lexer->tokenize(view(line), readable_bytes(line), Lexer::IntoLineEnds{&found});
    lexer->release_if_large(line->len);
    *ends = found;
    return 0;
  });
}
