// The jetons_lex call: a line's tokens handed one by one to the caller,
// without a token record or a list of them.
#include "line_tokens.h"

#include "dyn_storage.h"
#include "lexer.h"

using namespace kiv;

extern "C" int32_t jetons_lex(struct env *, dyn *rules, const dyn *line, lex_token_fn each,
                              void *context) {
  if (each == nullptr) return -1;
  Lexer *lexer = lexer_of(rules);
  if (lexer == nullptr || lexer->tables == nullptr) return -1;
  const int32_t status = guarded(-1, [&]() -> int32_t {
    TokenWalk walk{each, context};
    try {
      lexer->tokenize(view(line), readable_bytes(line), IntoTokenWalk{&walk});
      walk.hand_pending(line->len);
    } catch (const TokenWalk::Stopped &) {
      return 1;
    }
    return 0;
  });
  // Stopped, done or out of memory, the room of a huge line goes back.
  lexer->release_if_large(line->len);
  return status;
}
