#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "byte_runs.h"
#include "dyn_ext.h"
#include "lexer.h"
#include "test_scan_reference.h"
#include "test_support.h"

using kiv::ByteRanges;
using kiv_test::Dyn;
using kiv_test::test_env;

namespace {

// The ranges of the looping states of the built-in rule sets, and sets
// made to test the kernels' edges: bytes 0 and 255, a range holding
// everything, the most ranges there is room for.
std::vector<ByteRanges> ranges_to_try() {
  std::vector<ByteRanges> out;
  for (const char *name : {"kivlex", "lexlex"}) {
    Dyn rules;
    EXPECT_EQ(lire_regles_lex(test_env(), rules.get(), name), 0);
    const kiv::LexTables &lx = kiv_test::loaded_tables(rules.get());
    out.insert(out.end(), lx.runs.begin(), lx.runs.end());
  }
  const uint8_t edges[][2][4] = {{{0, 0, 0, 0}, {0, 0, 0, 0}},
                                 {{255, 0, 0, 0}, {255, 0, 0, 0}},
                                 {{0, 0, 0, 0}, {255, 0, 0, 0}},
                                 {{0, 10, 128, 250}, {5, 127, 129, 255}}};
  const int counts[] = {1, 1, 1, 4};
  for (int e = 0; e < 4; ++e) {
    for (bool stay : {true, false}) {
      ByteRanges r;
      r.stay = stay;
      for (int k = 0; k < counts[e]; ++k) EXPECT_TRUE(r.add(edges[e][0][k], edges[e][1][k]));
      out.push_back(r);
    }
  }
  ByteRanges full;
  for (int k = 0; k < ByteRanges::kMax; ++k) full.add(static_cast<uint8_t>(k), static_cast<uint8_t>(k));
  EXPECT_FALSE(full.add(9, 9));
  return out;
}

}  // namespace

// The vector kernel ends every run where the scalar one does, from every
// start, whatever lies past the end of the text or of the readable bytes.
TEST(ByteRuns, VectorKernelEndsRunsWhereTheScalarOneDoes) {
  const std::vector<ByteRanges> all = ranges_to_try();
  ASSERT_GT(all.size(), 8u);
  uint64_t seed = 99;
  auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
  for (const ByteRanges &r : all) {
    // Texts mostly of bytes the ranges stay on, so that runs are long.
    std::vector<uint8_t> stays, leaves;
    for (int b = 0; b < 256; ++b) (r.stays_on(static_cast<uint8_t>(b)) ? stays : leaves).push_back(static_cast<uint8_t>(b));
    for (int round = 0; round < 40; ++round) {
      std::vector<uint8_t> text(1 + next() % 80);
      for (uint8_t &b : text) {
        const bool leave = !leaves.empty() && (stays.empty() || next() % 23 == 0);
        b = leave ? leaves[next() % leaves.size()] : stays[next() % stays.size()];
      }
      const auto size = static_cast<int64_t>(text.size());
      for (int64_t n = 0; n <= size; ++n)
        for (int64_t i = 0; i <= n; ++i) {
          const int64_t want = kiv::run_end_scalar(r, text.data(), i, n);
          EXPECT_EQ(kiv::run_end(r, text.data(), i, n, size), want) << i << " " << n;
          EXPECT_EQ(kiv::run_end(r, text.data(), i, n, n), want) << i << " " << n;
        }
    }
  }
}
