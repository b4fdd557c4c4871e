// Cost per line of walking and building a text line by line: both must
// stay flat from a million lines to ten million.
#include <benchmark/benchmark.h>

#include <string>

#include "kiv.h"

namespace {

struct env g_env;

std::string make_lines(int64_t count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 24);
  for (int64_t i = 0; i < count; ++i) text += "   let x" + std::to_string(i % 1000) + " = y + 1\n";
  return text;
}

// Takes every line with dynRemove.
void BM_TakeLines(benchmark::State &state) {
  init_env(&g_env);
  std::string text = make_lines(state.range(0));
  dyn src, line;
  dynInit(&g_env, &src, 0);
  dynInit(&g_env, &line, 0);
  dynLet(&g_env, &src, text.data(), static_cast<int32_t>(text.size()));
  for (auto _ : state) {
    int64_t n = 0;
    dynRemove(&g_env, &src, nullptr, 0, -1);
    while (dynRemove(&g_env, &src, &line, '\n', 0) >= 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  dynFree(&g_env, &src);
  dynFree(&g_env, &line);
}

// Stores line k+1 right after line k with dynStoreSz.
void BM_StoreLines(benchmark::State &state) {
  init_env(&g_env);
  const char line[] = "   let x = y + 1";
  for (auto _ : state) {
    dyn out;
    dynInit(&g_env, &out, 0);
    for (int32_t k = 1; k <= state.range(0); ++k)
      dynStoreSz(&g_env, &out, k, 0, line, sizeof line - 1, '\n', 0);
    benchmark::DoNotOptimize(out.len);
    dynFree(&g_env, &out);
  }
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_TakeLines)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLines)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
