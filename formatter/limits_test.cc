// kivfmt at its limits: memory, size and standard output. Under memory
// limits each run formats the file exactly, or fails with -3 and leaves
// every old byte; none is cut short or crashes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "formatter/kivfmt_driver.h"
#include "formatter/engine.h"
#include "test_files.h"

namespace {

using KivfmtLimits = kiv_test::FilesTest;

// kivfmt on `p` with `bytes` of address space.
int run_limited(const std::string &p, rlim_t bytes) {
  return kiv_test::run_with_address_space(KIVFMT_PROGRAM, {"kivfmt", p}, bytes);
}

}  // namespace

TEST_F(KivfmtLimits, RunsOutOfMemoryCleanly) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  std::ifstream in(std::string(KIV_EXAMPLES_DIR) + "/sample.kiv", std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string old_bytes;
  while (old_bytes.size() < (size_t{12} << 20)) old_bytes += sample + "\n";
  const std::string p = path("f.kiv");
  std::ofstream(p, std::ios::binary) << old_bytes;
  ASSERT_EQ(run_limited(p, RLIM_INFINITY), 0);
  const std::string new_bytes = read(p);

  int failed = 0, done = 0;
  for (rlim_t mb = 16; mb <= 96; mb += 8) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << old_bytes;
    const int status = run_limited(p, mb << 20);
    const std::string now = read(p);
    if (status == 0) {
      ++done;
      EXPECT_TRUE(now == new_bytes) << mb << " MB: status 0 with other bytes";
    } else {
      ++failed;
      EXPECT_TRUE(status == 253 || status == 254) << mb << " MB: status " << status;
      EXPECT_TRUE(now == old_bytes) << mb << " MB: the file changed";
    }
  }
  std::printf("formatted %d, failed cleanly %d\n", done, failed);
}

// Sources past what the engine formats, as sparse files (they take no room
// on disk) from just above the limit to beyond 2 GiB: refused before they
// are read, with the reason, every byte kept.
TEST_F(KivfmtLimits, RefusesSourcesTooLargeToFormat) {
  for (const int64_t size : {int64_t{KIVFMT_MAX_SOURCE} + 1, int64_t{INT32_MAX}, int64_t{1} << 31,
                             (int64_t{1} << 31) + 30}) {
    const std::string p = path("big.kiv");
    ASSERT_EQ(truncate(file("big.kiv", "sub s\n").c_str(), size), 0);
    struct stat before;
    ASSERT_EQ(stat(p.c_str(), &before), 0);
    const kiv_test::Outcome r = kiv_test::run_captured(kivfmt_run, "kivfmt", {p});
    EXPECT_EQ(r.status, -3) << size;
    EXPECT_EQ(r.out, "Erreur lors de la MAJ du source formate '" + p +
                         "'\nSource trop grand pour etre formate : plus de " +
                         std::to_string(KIVFMT_MAX_SOURCE) + " octets\n")
        << size;
    kiv_test::expect_untouched(p, before, "sub s\n");
    std::filesystem::remove(p);
  }
}

// 240 kB of openers, each a level deeper: the result would take some
// 2.4 GB. It is refused once it reaches what the engine builds, with the
// reason, every byte of the file kept; a run that built the whole result
// would pass the address-space limit.
TEST_F(KivfmtLimits, RefusesAResultTooLargeToBuild) {
  if (kiv_test::kAddressSanitized)
    GTEST_SKIP() << "the sanitizers reserve more address space than any limit tried here";
  std::string source;
  for (int i = 0; i < 40000; ++i) source += "sub a\n";
  const std::string p = file("deep.kiv", source);
  struct stat before;
  ASSERT_EQ(stat(p.c_str(), &before), 0);
  EXPECT_EQ(kiv_test::run_with_address_space(KIVFMT_PROGRAM, {"kivfmt", "-kiva", p},
                                             rlim_t{4000000} << 10, path("said")),
            253);
  EXPECT_EQ(read(path("said")), "Erreur lors de la MAJ du source formate '" + p +
                                    "'\nSource formate trop grand : plus de " +
                                    std::to_string(KIVFMT_MAX_OUTPUT) + " octets\n");
  kiv_test::expect_untouched(p, before, source);
}

// Standard output that fails, by a full disk or a reader that has gone:
// the file is written all the same, and the status -4 tells that the print
// is not whole. The real program, as its main sets up SIGPIPE.
TEST_F(KivfmtLimits, AFailedPrintStillWritesTheFileAndIsStatusMinus4) {
  for (const auto kind :
       {kiv_test::FailingOutput::full_disk, kiv_test::FailingOutput::closed_pipe}) {
    std::string source;
    for (int i = 0; i < 20000; ++i) source += "sub s" + std::to_string(i) + "\nx = 1\nendsub\n";
    const std::string p = file("a.kiv", source);
    kiv_test::FailingOutput out(kind);
    EXPECT_EQ(kiv_test::run_program(KIVFMT_PROGRAM, {"kivfmt", p}, out.fd()), 252) << kind;
    std::string formatted;
    for (int i = 0; i < 20000; ++i)
      formatted += "sub s" + std::to_string(i) + "\n   x = 1\nendsub" + (i < 19999 ? "\n" : "");
    EXPECT_TRUE(read(p) == formatted) << kind;
  }
}

// A file-size limit (ulimit -f) smaller than the result: the print and the
// write both fail with EFBIG, which kivfmt tells by its status instead of
// being killed by SIGXFSZ, and the file keeps every byte.
TEST_F(KivfmtLimits, AFileSizeLimitFailsTheWriteAndLeavesTheFile) {
  std::string source;
  for (int i = 0; i < 2000; ++i) source += "sub s\nx = 1\nendsub\n";
  const std::string p = file("a.kiv", source);
  EXPECT_EQ(
      kiv_test::run_with_file_size(KIVFMT_PROGRAM, {"kivfmt", p}, 4096, path("out"), path("err")),
      253);
  EXPECT_TRUE(read(p) == source);
}
