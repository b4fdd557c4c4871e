// The fixtures of kiv fmt's tests, which the tests of each part that kiv
// fmt runs share: files in a scratch folder, and a project tree as the
// current directory. Each fixture carries the texts its tests format, so
// that a test reads the same bytes in whichever folder it lies.
#ifndef KIV_TESTING_FMT_FIXTURES_H
#define KIV_TESTING_FMT_FIXTURES_H

#include <git2.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"
#include "text/formatted_source.h"

namespace kiv_test {

// Files by name in a tree, and their bytes.
using Files = std::map<std::string, std::string>;

// kiv fmt over files of a scratch folder, named by their full paths.
class KivFmt : public FilesTest {
 protected:
  // A trailing comment whose place the formatter changes too. The sources
  // end as their formatted texts do: without a line end, which kiv fmt keeps.
  static inline const std::string kUnformatted = "if x then\ny = 1   // one\nendif";
  static inline const std::string kFormatted = "if x then\n   y = 1        // one\nendif";
};

// Each test works in a tree of its own as the current directory, with a
// home of its own (git's global excludes file and kiv fmt's cache lie
// there), so that the machine's settings cannot leak in.
class KivFmtTree : public FilesTest {
 protected:
  static inline const std::string kUnformatted = "if x then\ny = 1\nendif";
  static inline const std::string kFormatted = "if x then\n   y = 1\nendif";
  static inline const std::string kUnformattedCrlf = "if x then\r\ny = 1\r\nendif";
  static inline const std::string kFormattedCrlf = "if x then\r\n   y = 1\r\nendif";
  // Trailing comments whose places differ between the two modes.
  static inline const std::string kComments = "sub s\nx = 1 // a\nlonger_name = 2 // b\nendsub\n";

  // The engine's text of `source` in `mode` (2: comments aligned), with no
  // final line end.
  static std::string engine(const std::string &source, int mode) {
    std::string out;
    FormatSettings settings;
    settings.final_newline = false;  // kivfmt's bytes
    settings.aligned = mode == 2;
    EXPECT_EQ(format_source(source, settings, &out), 0);
    return out;
  }

  void SetUp() override {
    FilesTest::SetUp();
    here_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const char *value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", path("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", path("home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", path("home/.cache").c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::current_path(here_);
    for (const auto &[name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    FilesTest::TearDown();
  }

  // Empties the folder, which stays the current directory.
  void clear() const {
    for (const auto &entry : std::filesystem::directory_iterator(dir_))
      std::filesystem::remove_all(entry.path());
  }
  void make(const Files &files) const {
    for (const auto &[name, bytes] : files) {
      std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
      file(name, bytes);
    }
  }
  // A repository whose work tree is the folder `at` ("" for the test's).
  void init_git(const std::string &at = "") const {
    git_libgit2_init();
    git_repository *repo = nullptr;
    ASSERT_EQ(git_repository_init(&repo, path(at).c_str(), 0), 0);
    git_repository_free(repo);
    git_libgit2_shutdown();
  }

  std::filesystem::path here_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kiv_test

#endif
