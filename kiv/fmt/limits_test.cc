// kiv at its limits. Under memory limits, from too little to start a
// thread or compile the rules up to enough, kiv fmt on several threads
// formats every file exactly or fails with status 2, leaving those it did
// not format byte for byte; kiv conv converts or says memory ran out. None
// is killed by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "formatter/engine.h"
#include "kiv_test_support.h"
#include "test_files.h"
#include "text/formatted_source.h"

namespace {

using KivLimits = kiv_test::FilesTest;

// kiv with `args` and `bytes` of address space, its output to `out`.
int run_limited(std::vector<std::string> args, rlim_t bytes, const std::string &out = "/dev/null") {
  args.insert(args.begin(), "kiv");
  return kiv_test::run_with_address_space(KIV_PROGRAM, std::move(args), bytes, out);
}

// Whether a run that ended with `status`, its output to `said`, got as far
// as its command: not stopped by the loader, the C++ runtime or kiv's
// refusal to start without the room it holds back for running out of
// memory.
bool started(int status, const std::string &said) {
  std::ifstream in(said, std::ios::binary);
  return status == 0 || (status == 2 && std::string(std::istreambuf_iterator<char>(in), {}) !=
                                            "kiv: memoire insuffisante\n");
}

// The least address space, in MB from `from` up, in which kiv can run
// `trivial` (a command with next to nothing to do) at all, its output to
// `said`. Below it the libraries kiv links (libgit2's among them) leave
// too little for the loader or for the C++ runtime's own start, before any
// code of kiv runs, or kiv too little for the room it holds back.
rlim_t first_startable_mb(rlim_t from, const std::vector<std::string> &trivial,
                          const std::string &said) {
  rlim_t mb = from;
  while (mb < 64 && !started(run_limited(trivial, mb << 20, said), said)) ++mb;
  std::printf("kiv starts from %lu MB\n", static_cast<unsigned long>(mb));
  return mb;
}

}  // namespace

TEST_F(KivLimits, FmtRunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string source = read(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv");
  std::string formatted;
  ASSERT_EQ(format_source(source, FormatSettings{}, &formatted), 0);
  const std::string tree = path("tree");
  std::filesystem::create_directories(tree);
  int failed = 0, done = 0;
  std::filesystem::create_directories(path("empty"));
  for (rlim_t mb = first_startable_mb(8, {"fmt", "--check", path("empty")}, path("said")); mb <= 64;
       mb += 4) {
    for (int i = 0; i < 4; ++i)
      std::ofstream(tree + "/f" + std::to_string(i) + ".kiv", std::ios::binary) << source;
    const int status = run_limited({"fmt", "-j", "2", tree}, mb << 20, path("said"));
    EXPECT_TRUE(status == 0 || status == 2) << mb << " MB: status " << status << read(path("said"));
    for (int i = 0; i < 4; ++i) {
      const std::string now = read(tree + "/f" + std::to_string(i) + ".kiv");
      EXPECT_TRUE(now == formatted || (status == 2 && now == source)) << mb << " MB, file " << i;
    }
    ++(status == 0 ? done : failed);
  }
  EXPECT_GT(done, 0);
  std::printf("formatted %d, failed cleanly %d\n", done, failed);
}

TEST_F(KivLimits, ConvRunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string input = file("in.bin", std::string(size_t{5} << 20, 'x'));
  int done = 0;
  for (rlim_t mb = first_startable_mb(8, {"conv", "hex", "/dev/null"}, path("out")); mb <= 40;
       mb += 2) {
    const int status = run_limited({"conv", "b64", input}, mb << 20, path("out"));
    const std::string out = read(path("out"));
    if (status == 0) {
      ++done;
      EXPECT_EQ(out.size(), (size_t{5} << 20) / 3 * 4 + 4) << mb << " MB";
    } else {
      EXPECT_EQ(status, 2) << mb << " MB";
      EXPECT_NE(out.find("kiv conv: " + input + ": memoire insuffisante\n"), std::string::npos)
          << mb << " MB: " << out.substr(0, 200);
    }
  }
  EXPECT_GT(done, 0);
}

// Sources past what the engine formats, as sparse files from just above the
// limit to beyond 2 GiB, named or on standard input: refused before they
// are read, every byte kept.
TEST_F(KivLimits, FmtRefusesSourcesTooLargeToFormat) {
  for (const int64_t size : {int64_t{KIVFMT_MAX_SOURCE} + 1, int64_t{INT32_MAX}, int64_t{1} << 31,
                             (int64_t{1} << 31) + 30}) {
    const std::string p = file("big.kiv", "sub s\n");
    ASSERT_EQ(truncate(p.c_str(), size), 0);
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    const kiv_test::KivRun named = kiv_test::run_kiv({"fmt", p});
    EXPECT_EQ(named.status, 2) << size;
    EXPECT_EQ(named.err, "kiv fmt: " + p + ": taille de fichier au-dela de la limite\n") << size;

    const int in = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    char *out_bytes = nullptr, *err_bytes = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *out = open_memstream(&out_bytes, &out_size), *err = open_memstream(&err_bytes, &err_size);
    char kiv[] = "kiv", fmt[] = "fmt";
    char *argv[] = {kiv, fmt, nullptr};
    EXPECT_EQ(kiv_run(2, argv, Streams{in, out, err}), 2) << size;
    std::fclose(out);
    std::fclose(err);
    close(in);
    EXPECT_EQ(out_size, 0u);
    EXPECT_EQ(std::string(err_bytes, err_size),
              "kiv fmt: -: taille de fichier au-dela de la limite\n");
    std::free(out_bytes);
    std::free(err_bytes);

    kiv_test::expect_untouched(p, before, "sub s\n");
    std::filesystem::remove(p);
  }
}

// A source of 240 kB nested so deep that its result would take some 2.4
// GB: every way of formatting it refuses it with the reason once the result
// reaches what the engine builds, the file untouched, within an
// address-space limit that building the whole result would pass.
TEST_F(KivLimits, FmtRefusesResultsTooLargeToBuild) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  std::string source;
  for (int i = 0; i < 40000; ++i) source += "if x then\n";
  const std::string p = file("deep.kiv", source);
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  for (const char *option : {"--check", "--diff", "--aligned"}) {
    EXPECT_EQ(run_limited({"fmt", option, p}, rlim_t{4000000} << 10, path("said")), 2) << option;
    EXPECT_EQ(read(path("said")), "kiv fmt: " + p + ": taille de fichier au-dela de la limite\n")
        << option;
    kiv_test::expect_untouched(p, before, source);
  }
}

// A rule file with a line of 16 MB of NUL bytes (lexing and parsing such a
// line would take some hundred times it): refused as an error of that line
// before it is lexed, under a limit of a few times the file.
TEST_F(KivLimits, LexRefusesRuleLinesTooLongToParse) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  const std::string p = file("m.rules", "kw 1 \"if\"\n");
  ASSERT_EQ(truncate(p.c_str(), 16 << 20), 0);
  EXPECT_EQ(run_limited({"lex", p}, rlim_t{256} << 20, path("said")), 2);
  const std::string said = read(path("said"));
  EXPECT_EQ(said.rfind(p + ":2:1: ligne trop longue (1048576 octets ou plus) (statut 12)\n", 0), 0u)
      << said;
}
