// Runs the indentation engine on a text, for the tests and the fuzzer.
#ifndef KIVFMT_ENGINE_OUTPUT_H
#define KIVFMT_ENGINE_OUTPUT_H

#include <string>

#include "engine.h"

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

#endif
