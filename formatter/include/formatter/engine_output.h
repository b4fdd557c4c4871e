// Runs the indentation engine on a text, for the tests and the fuzzer.
#ifndef KIVFMT_ENGINE_OUTPUT_H
#define KIVFMT_ENGINE_OUTPUT_H

#include <string>

#include "formatter/engine.h"
#include "formatter/token_classes.h"

// The engine's output for `text` in `mode`, with records made and released
// as the driver makes them; the environment must be ready. `around` is
// handed the engine's call and makes it: a test may arm failures there.
template <class Around>
std::string engine_output(const std::string &text, int mode, Around &&around) {
  dyn source, output;
  dynInit(&env, &source, 256);
  dynInit(&env, &output, 256);
  dynLet(&env, &source, text.data(), static_cast<int32_t>(text.size()));
  around([&] { formater_source(&source, &output, mode); });
  std::string out(output.data, static_cast<size_t>(output.len));
  dynFree(&env, &source);
  dynFree(&env, &output);
  return out;
}

inline std::string engine_output(const std::string &text, int mode) {
  return engine_output(text, mode, [](auto &&call) { call(); });
}

// The most bytes the engine's output may take (engine.c); a test hook, not
// an option.
extern "C" int64_t engine_max_output;

// A line's head read from the whole token record that lex writes, field
// by field: another road than the engine's, which reads the line's ends
// alone, and must find what the record gives.
inline int read_head_from_record(dyn *rules, const dyn *line, engine_line_head *head) {
  dyn tokens, scratch;
  dynInit(&env, &tokens, 0);
  dynInit(&env, &scratch, 0);
  lex(&env, rules, line, &tokens);
  const auto value = [&](int32_t field, int32_t value) {
    return dynExtractSubFieldAsNumber(&env, &tokens, field, value, &scratch);
  };
  const bool any = tokens.len != 0;
  if (any) {
    const int32_t n = dynDcount(&env, &tokens, KIV_VALUE_MARK, 2, KIV_FIELD_MARK);
    // As init_codes_lex keeps them: their low 16 bits.
    const int32_t blank = rg(&env, rules, "blank", &scratch) & 0xffff;
    const int32_t comment = rg(&env, rules, "comment", &scratch) & 0xffff;
    int32_t first_index = 1;
    head->first = static_cast<int32_t>(value(2, 1));
    if (head->first == blank) head->first = static_cast<int32_t>(value(2, first_index = 2));
    head->start = value(3, first_index);
    head->comment_col = -1;
    if (head->first != 0 && head->first != comment && value(2, n) == comment)
      head->comment_col = value(3, n);
  }
  dynFree(&env, &tokens);
  dynFree(&env, &scratch);
  return any;
}

// The engine's output for `text` in `mode` with every line's head read
// from its token record: it must give the bytes of engine_output.
inline std::string engine_output_from_records(const std::string &text, int mode) {
  const engine_head_reader reader = engine_read_head;
  engine_read_head = read_head_from_record;
  std::string out = engine_output(text, mode);
  engine_read_head = reader;
  return out;
}

#endif
