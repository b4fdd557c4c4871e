// Runs the indentation engine on a text, for the tests and the fuzzer.
#ifndef KIVFMT_ENGINE_OUTPUT_H
#define KIVFMT_ENGINE_OUTPUT_H

#include <string>

#include "formatter/engine.h"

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

// The length from which the engine reads a line's ends through bornes_lex
// instead of its token record (engine.c); a test hook, not an option.
extern "C" int64_t engine_large_line;

// The most bytes the engine's output may take (engine.c); a test hook, not
// an option.
extern "C" int64_t engine_max_output;

// The engine's output for `text` in `mode` with lines of `large_line` bytes
// or more read through bornes_lex (0: every line; INT64_MAX: none): every
// threshold must give the bytes of engine_output.
inline std::string engine_output_reading_ends_from(const std::string &text, int mode,
                                                   int64_t large_line) {
  const int64_t threshold = engine_large_line;
  engine_large_line = large_line;
  std::string out = engine_output(text, mode);
  engine_large_line = threshold;
  return out;
}

#endif
