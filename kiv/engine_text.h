// The formatter's engine run over a text held in memory, on the calling
// thread's environment.
#ifndef KIV_CLI_ENGINE_TEXT_H
#define KIV_CLI_ENGINE_TEXT_H

#include <string>
#include <string_view>

// The engine's text for `source` in `mode` (1: each line on its own, 2:
// trailing comments aligned), exactly the bytes kivfmt writes. Returns 0,
// or an errno value and leaves `formatted` as it was: EFBIG for a text
// longer than KIVFMT_MAX_SOURCE or a result longer than KIVFMT_MAX_OUTPUT,
// ENOMEM when memory ran out.
int format_text(std::string_view source, int mode, std::string *formatted);

#endif
