// The sink of the jetons_lex call: each token of a line handed to the
// caller's function, with its length, as soon as the next one is found.
#ifndef KIV_LINE_TOKENS_H
#define KIV_LINE_TOKENS_H

#include <cstdint>

#include "kiv.h"

namespace kiv {

struct Lexer;

// A walk over a line's tokens: the caller's function and context, and the
// token found last, not yet handed because its end is the next one's start.
// Owned by the caller of tokenize, which hands the last token itself.
struct TokenWalk {
  lex_token_fn each;
  void *context;
  int64_t pending_start = -1;  // -1 before the first token
  int32_t pending_code = 0;
  // Thrown out of the scan when `each` asks to stop.
  struct Stopped {};
  // Hands the pending token, which ends at `end`; throws Stopped when the
  // caller's function asks to stop there.
  void hand_pending(int64_t end) const {
    if (pending_start >= 0 && each(context, pending_start + 1, end - pending_start, pending_code))
      throw Stopped{};
  }
};

// The sink of Lexer::tokenize that walks a TokenWalk. Throws
// TokenWalk::Stopped when the caller's function asks to stop.
struct IntoTokenWalk {
  TokenWalk *walk;
  void add(Lexer &, int64_t start, int32_t code) const {
    walk->hand_pending(start);
    walk->pending_start = start;
    walk->pending_code = code;
  }
};

}  // namespace kiv

#endif
