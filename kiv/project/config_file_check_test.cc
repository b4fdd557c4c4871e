// Configuration files, .editorconfig and git's ignore files, that the libraries
// would take for absent ones or read whole: each is looked at first, and
// what it governs left alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config_file_hook.h"
#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmtTree;
using kiv_test::run_kiv;

// A configuration file: .editorconfig, that says `ignore = true` and would add a
// final line end, or a .gitignore that names *.kiv.
struct ConfigFile {
  const char *name;
  bool git;
  bool top_formatted;  // a.kiv lies above the configuration file's folder
};
constexpr ConfigFile kConfigFiles[] = {
    {".editorconfig", false, false},
    {"sub/.editorconfig", false, true},
    {".gitignore", true, false},
    {"sub/.gitignore", true, true},
};

std::string config_in(const std::string &name) {
  return name.find(".gitignore") != std::string::npos
             ? "*.kiv\n"
             : "[*.kiv]\nignore = true\ninsert_final_newline = true\n";
}

}  // namespace

// A configuration file that exists but cannot be read, as the libraries would take
// for an absent one: said once, and the files it governs left alone.
TEST_F(KivFmtTree, UnreadableConfigFilesStopWhatTheyGovern) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as nobody";
  for (const ConfigFile &c : kConfigFiles) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);  // git makes repositories in root's folders only
    clear();
    if (c.git) init_git();
    make({{"a.kiv", kUnformatted}, {"sub/b.kiv", kUnformatted}, {c.name, config_in(c.name)}});
    // The tree is nobody's, but for the configuration file, which is root's alone.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_))
      ASSERT_EQ(lchown(entry.path().c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chown(dir_.c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    ASSERT_EQ(chown(path(c.name).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(path(c.name).c_str(), 0600), 0);
    const std::string refused = "kiv fmt: " + path(c.name) + ": permission refusee\n";
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const auto run_as_nobody = [&](std::vector<std::string> args, const std::string &input) {
      const int status = kiv_test::as_nobody([&] {
        const auto r = run_kiv(args, input);
        const std::string said = r.err + (r.out.empty() ? "" : "<out>" + r.out);
        return write(err_pipe[1], said.data(), said.size()) == ssize_t(said.size()) ? r.status : 99;
      });
      char bytes[4096];
      const ssize_t n = ::read(err_pipe[0], bytes, sizeof bytes);
      return std::make_pair(status, std::string(bytes, n > 0 ? size_t(n) : 0));
    };
    auto [status, err] = run_as_nobody({"fmt", "-v", "."}, "");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err.rfind(refused, 0), 0u) << err;
    EXPECT_EQ(err.find(refused, 1), std::string::npos) << err;  // once
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
    // Standard input under that name: an error, not the text unchanged.
    std::tie(status, err) =
        run_as_nobody({"fmt", "--stdin-filename", "sub/c.kiv", "-"}, kUnformatted);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(err, refused);
    close(err_pipe[0]);
    close(err_pipe[1]);
  }
}

// A configuration file too large to be any project's: refused before a library
// reads it whole (about 2.5 s a GiB, or more memory than there is), and
// what it governs left alone.
TEST_F(KivFmtTree, HugeConfigFilesAreRefused) {
  const struct {
    ConfigFile config;
    off_t size;
  } cases[] = {
      {kConfigFiles[0], off_t(4 << 20) + 1},
      {kConfigFiles[3], off_t(100 << 20) + 1},
      {kConfigFiles[2], off_t(3) << 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.config.name);
    clear();
    if (c.config.git) init_git();
    make({{"a.kiv", kUnformatted},
          {"sub/b.kiv", kUnformatted},
          {c.config.name, config_in(c.config.name)}});
    ASSERT_EQ(truncate(path(c.config.name).c_str(), c.size), 0);
    auto r = run_kiv({"fmt", "."});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kiv fmt: " + path(c.config.name) + ": taille de fichier au-dela de la limite\n");
    EXPECT_EQ(read(path("a.kiv")) == kUnformatted, !c.config.top_formatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
  }
}

std::function<void(const char *path)> kiv_test::on_config_file_read;

extern "C" void kiv_config_file_read(const char *path) {
  if (kiv_test::on_config_file_read) kiv_test::on_config_file_read(path);
}

// What is parsed is what was checked: a configuration file swapped for a FIFO
// after its check is not opened again for what it governed then, and its
// checked rules hold; a later lookup that reads it anew refuses the FIFO.
TEST_F(KivFmtTree, ConfigFileSwappedForAFifoAfterItsCheckIsNotOpenedAgain) {
  const struct {
    ConfigFile rule;
    bool read_again;  // sub/b.kiv's lookup reads it anew, after a.kiv's
  } cases[] = {
      {kConfigFiles[0], true},
      {kConfigFiles[1], false},
      {kConfigFiles[2], false},
      {kConfigFiles[3], false},
  };
  for (const auto &c : cases) {
    const ConfigFile &rule = c.rule;
    const bool read_again = c.read_again;
    SCOPED_TRACE(rule.name);
    clear();
    if (rule.git) init_git();
    make({{"a.kiv", kUnformatted}, {"sub/b.kiv", kUnformatted}, {rule.name, config_in(rule.name)}});
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    // Swapped as another user who may write its folder would, between two
    // opens.
    bool swapped = false;
    kiv_test::on_config_file_read = [&](const char *read) {
      if (swapped || path(rule.name) != read) return;
      EXPECT_EQ(rename(path("fifo").c_str(), read), 0);
      swapped = true;
    };
    alarm(30);  // a run that waits on the FIFO fails here, not at the CI timeout
    const auto r = run_kiv({"fmt", "."});
    alarm(0);
    kiv_test::on_config_file_read = nullptr;
    EXPECT_TRUE(swapped) << "never checked";
    EXPECT_EQ(r.status, read_again ? 2 : 0);
    // Rules that hold and skip every file leave a walk that found nothing.
    const std::string found_nothing =
        rule.top_formatted ? "" : "kiv fmt: aucun fichier .kiv trouve dans .\n";
    EXPECT_EQ(r.err, read_again ? "kiv fmt: " + path(rule.name) + ": pas un fichier ordinaire\n"
                                : found_nothing);
    EXPECT_EQ(read(path("a.kiv")), rule.top_formatted ? kFormatted : kUnformatted);
    EXPECT_EQ(read(path("sub/b.kiv")), kUnformatted);
    struct stat st;
    EXPECT_TRUE(lstat(path(rule.name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
}
