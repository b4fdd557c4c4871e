// Every command under address-space limits from the least in which kiv
// loads at all: finely over the first megabytes, where the C++ runtime
// itself may have had no room to start with, then by the megabyte. Each
// run gives what an unlimited run gives with status 0, or says why it
// failed and ends with the failure status, every file it was given whole:
// never a signal, never a torn file. kiv runs in a scratch tree, outside
// any git work tree, with a home of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"
#include "test_files.h"
#include "text/formatted_source.h"

namespace {

class KivMemoryLimits : public kiv_test::KivFmtTree {
 protected:
  struct Command {
    std::string name;                // as a failure names it
    std::vector<std::string> args;   // after "kiv"
    std::string input;               // the file on standard input
    std::vector<std::string> files;  // the sources it formats in place
  };

  struct Run {
    int status;
    std::string out, err;
  };

  // `c` with `bytes` of address space (RLIM_INFINITY: none), its files
  // written anew with `source` first.
  Run run(const Command &c, rlim_t bytes, const std::string &source) {
    for (const std::string &f : c.files) file(f, source);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "kiv");
    const int status = kiv_test::run_with_address_space(KIV_PROGRAM, std::move(args), bytes,
                                                        path("out"), path("err"), c.input);
    return {status, read(path("out")), read(path("err"))};
  }

  // The least address space, to the page, in which kiv gets past the
  // dynamic loader (which exits 127 when it cannot map a library).
  static rlim_t least_loading_limit() {
    rlim_t fails = 1 << 20, loads = rlim_t{64} << 20;
    EXPECT_NE(kiv_test::run_with_address_space(KIV_PROGRAM, {"kiv", "--version"}, loads), 127);
    while (loads - fails > 4096) {
      const rlim_t mid = (fails + loads) / 2 / 4096 * 4096;
      if (kiv_test::run_with_address_space(KIV_PROGRAM, {"kiv", "--version"}, mid) == 127)
        fails = mid;
      else
        loads = mid;
    }
    return loads;
  }
};

TEST_F(KivMemoryLimits, EveryCommandRunsOrSaysMemoryRanOut) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  const std::string sample = file("sample.kiv", source);
  const std::string rules = std::string(KIV_EXAMPLES_DIR) + "/calc.rules";
  const std::string session = file("session", kiv_test::lsp_session());
  std::filesystem::create_directories(path("tree"));
  std::vector<std::string> tree;
  for (int i = 0; i < 10; ++i) tree.push_back("tree/f" + std::to_string(i) + ".kiv");
  const std::vector<Command> commands = {
      {"fmt -", {"fmt", "-"}, sample, {}},
      {"fmt FILE", {"fmt", path("one.kiv")}, "/dev/null", {"one.kiv"}},
      {"fmt -j 1 DIR", {"fmt", "-j", "1", path("tree")}, "/dev/null", tree},
      {"fmt -j 2 DIR", {"fmt", "-j", "2", path("tree")}, "/dev/null", tree},
      {"fmt -j 8 DIR", {"fmt", "-j", "8", path("tree")}, "/dev/null", tree},
      {"lex RULES", {"lex", rules}, "/dev/null", {}},
      {"conv hex", {"conv", "hex"}, sample, {}},
      {"lsp", {"lsp"}, session, {}},
  };
  std::string formatted;
  ASSERT_EQ(format_source(source, FormatSettings{}, &formatted), 0);
  std::vector<std::string> expected;
  for (const Command &c : commands) {
    const Run unlimited = run(c, RLIM_INFINITY, source);
    ASSERT_EQ(unlimited.status, 0) << c.name << ": " << unlimited.err;
    expected.push_back(unlimited.out);
  }

  const rlim_t least = least_loading_limit();
  std::printf("kiv loads from %lu KiB\n", static_cast<unsigned long>(least >> 10));
  std::vector<rlim_t> limits;
  for (rlim_t bytes = least; bytes < least + (rlim_t{3} << 20); bytes += 32 << 10)
    limits.push_back(bytes);
  for (rlim_t mb = (least >> 20) + 4; mb <= 64; ++mb) limits.push_back(mb << 20);

  for (size_t i = 0; i < commands.size(); ++i) {
    const Command &c = commands[i];
    rlim_t first_done = 0;
    for (const rlim_t bytes : limits) {
      const std::string at = c.name + " in " + std::to_string(bytes >> 10) + " KiB: ";
      const Run r = run(c, bytes, source);
      // The server's exit after a shutdown that failed is the protocol's 1.
      EXPECT_TRUE(r.status == 0 || r.status == 2 || (c.name == "lsp" && r.status == 1))
          << at << "status " << r.status << ", " << r.err;
      if (r.status == 0) {
        if (first_done == 0) first_done = bytes;
        EXPECT_EQ(r.out, expected[i]) << at;
      } else if (c.name == "lsp") {
        // The server answers the client's requests with the reason, and
        // an exit after a shutdown that failed is the failure status.
        EXPECT_TRUE(r.err.rfind("kiv", 0) == 0 || r.out.find("\"error\":") != std::string::npos)
            << at << r.out << r.err;
      } else {
        EXPECT_TRUE(r.err.rfind("kiv", 0) == 0 && r.err.back() == '\n') << at << r.err;
      }
      for (const std::string &f : c.files) {
        const std::string now = read(path(f));
        // A run that fails may have formatted some files of a walk, but
        // never the one file it was given.
        const bool whole = r.status == 0
                               ? now == formatted
                               : now == source || (c.files.size() > 1 && now == formatted);
        EXPECT_TRUE(whole) << at << f;
      }
    }
    EXPECT_NE(first_done, 0u) << c.name;
    std::printf("%s: done from %lu KiB\n", c.name.c_str(),
                static_cast<unsigned long>(first_done >> 10));
  }
}

}  // namespace
