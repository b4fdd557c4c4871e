#include "fmt/format_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fmt_fixtures.h"
#include "kiv_test_support.h"
#include "test_files.h"

namespace {

struct stat stat_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

struct timespec clock_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// Waits until a run of kiv fmt would take the file at `path` as settled
// (a few ticks after its last change; seconds where its file system keeps
// whole seconds).
void wait_until_settled(const std::string &path) {
  for (int tries = 0; tries < 80 && !settled_stamp(stat_of(path), clock_now()); ++tries)
    usleep(50'000);
  ASSERT_TRUE(settled_stamp(stat_of(path), clock_now())) << path;
}

class FormatCacheTest : public kiv_test::FilesTest {
 protected:
  static inline const std::string kVersion = "1.2.3";
  // Formatted, with a closer that closes nothing: one warning to keep.
  static inline const std::string kSource = "x = 1\nendif\n";

  std::string folder() const { return path("cache/kiv"); }
  FormatCache open_cache(const std::string &version = kVersion) const {
    return FormatCache::open(folder(), version);
  }
  std::string cache_file() const { return folder() + "/formatted"; }

  // `name` (written when missing) kept as formatted under `settings` in a
  // cache saved to disk.
  FileStamp remember(const std::string &name, const FormatSettings &settings = {}) {
    if (!std::filesystem::exists(path(name))) file(name, kSource);
    const FileStamp stamp = stamp_of(stat_of(path(name)));
    FormatCache cache = open_cache();
    EXPECT_TRUE(cache.usable());
    cache.keep(stamp, settings, warnings());
    EXPECT_EQ(cache.save(), 0);
    return stamp;
  }
  static std::vector<BlockWarning> warnings() { return {{1, 0, "'endif' ne ferme aucun bloc"}}; }
  bool known(const std::string &name, const FormatSettings &settings = {},
             const std::string &version = kVersion) const {
    std::vector<BlockWarning> found;
    return open_cache(version).formatted(stamp_of(stat_of(path(name))), settings, &found);
  }
};

TEST_F(FormatCacheTest, KeepsFilesWithTheirWarningsAcrossRuns) {
  remember("a.kiv");
  std::vector<BlockWarning> found;
  ASSERT_TRUE(open_cache().formatted(stamp_of(stat_of(path("a.kiv"))), {}, &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].line, 1);
  EXPECT_EQ(found[0].column, 0);
  EXPECT_EQ(found[0].message, "'endif' ne ferme aucun bloc");
  struct stat st = stat_of(folder());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  st = stat_of(cache_file());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Every way the file can change is a miss; the entry stays trusted
// otherwise, which the first case shows.
TEST_F(FormatCacheTest, EveryChangeOfTheFileIsSeen) {
  struct Case {
    const char *what;
    std::function<void()> change;
    bool still_known;
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      {"same size, times put back (touch -d)",
       [this] {
         const struct stat before = stat_of(path("a.kiv"));
         file("a.kiv", "y = 2\nendif\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, path("a.kiv").c_str(), times, 0), 0);
         ASSERT_EQ(stat_of(path("a.kiv")).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
       },
       false},
      {"another file renamed over it",
       [this] {
         file("b.kiv", "y = 2\nendif\n");
         std::filesystem::rename(path("b.kiv"), path("a.kiv"));
       },
       false},
      {"rewritten in place at once", [this] { file("a.kiv", "y = 2\nendif\n"); }, false},
      {"mode changed", [this] { chmod(path("a.kiv").c_str(), 0640); }, false},
  };
  for (const Case &c : cases) {
    // A run remembers only a file settled, as one just written could
    // change again without its times showing it.
    file("a.kiv", kSource);
    wait_until_settled(path("a.kiv"));
    remember("a.kiv");
    c.change();
    EXPECT_EQ(known("a.kiv"), c.still_known) << c.what;
    std::filesystem::remove_all(path("cache"));
  }
}

TEST_F(FormatCacheTest, EverySettingAndVersionIsPartOfTheEntry) {
  FormatSettings base;
  base.final_newline = true;
  base.lines = {{1, 2}};
  remember("a.kiv", base);
  EXPECT_TRUE(known("a.kiv", base));
  std::vector<FormatSettings> others(5, base);
  others[0].final_newline = std::nullopt;
  others[1].final_newline = false;
  others[2].aligned = true;
  others[3].lines = {};
  others[4].lines = {{1, 3}};
  for (size_t i = 0; i < others.size(); ++i) EXPECT_FALSE(known("a.kiv", others[i])) << i;
  EXPECT_FALSE(known("a.kiv", base, "1.2.4"));
  // Another version's cache is replaced, not added to.
  FormatCache other = open_cache("1.2.4");
  other.keep(stamp_of(stat_of(file("b.kiv", kSource))), base, {});
  ASSERT_EQ(other.save(), 0);
  EXPECT_TRUE(known("b.kiv", base, "1.2.4"));
  EXPECT_FALSE(known("a.kiv", base, "1.2.4"));
  // kiv's own: its version, then the build ids of the program and libkiv,
  // which the linker gives both here.
  const std::string mine = cache_version();
  const std::string prefix = std::string(KIV_TEST_VERSION) + " ";
  ASSERT_EQ(mine.rfind(prefix, 0), 0u) << mine;
  const std::string ids = mine.substr(prefix.size());
  const size_t space = ids.find(' ');
  ASSERT_NE(space, std::string::npos) << mine;
  for (const std::string &id : {ids.substr(0, space), ids.substr(space + 1)}) {
    EXPECT_GE(id.size(), 16u) << mine;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << mine;
  }
}

// Files too fresh to tell from a later write of the same times are never
// remembered; the file system's granularity decides what is too fresh.
TEST_F(FormatCacheTest, RacilyCleanFilesAreNotRemembered) {
  const std::string p = file("a.kiv", kSource);
  EXPECT_FALSE(settled_stamp(stat_of(p), clock_now())) << "written just now";
  struct Case {
    const char *what;
    long mtime_ago_ms, ctime_ago_ms;  // before the look; negative: after it
    bool whole_seconds;
    bool settled;
  };
  const Case cases[] = {
      {"fine times, changed 50 ms before", 50, 50, false, false},
      {"fine times, changed 200 ms before", 200, 200, false, true},
      {"old mtime put back, recent ctime", 100'000, 20, false, false},
      {"whole seconds, 2 s before", 2'000, 2'000, true, false},
      {"whole seconds, 4 s before", 4'000, 4'000, true, true},
      {"a time after the look", -5'000, 10'000, false, false},
  };
  const struct timespec look = clock_now();
  for (const Case &c : cases) {
    struct stat st = stat_of(p);
    const auto at = [&](long ago_ms) {
      int64_t ns = static_cast<int64_t>(look.tv_sec) * 1'000'000'000 + look.tv_nsec -
                   int64_t{ago_ms} * 1'000'000;
      if (c.whole_seconds) ns -= ns % 1'000'000'000;
      // Fine times that fall on a whole millisecond would read as coarse.
      else if (ns % 1'000'000 == 0)
        ns -= 1;
      return timespec{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    };
    st.st_mtim = at(c.mtime_ago_ms);
    st.st_ctim = at(c.ctime_ago_ms);
    EXPECT_EQ(settled_stamp(st, look).has_value(), c.settled) << c.what;
  }
}

// What another user could have put in the cache's place is never trusted.
TEST_F(FormatCacheTest, AnotherUsersOrOpenFolderIsNoCache) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files";
  remember("a.kiv");
  ASSERT_EQ(chown(folder().c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
  EXPECT_FALSE(open_cache().usable()) << "another user's folder";
  ASSERT_EQ(chown(folder().c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(folder().c_str(), 0777), 0);
  EXPECT_FALSE(open_cache().usable()) << "a folder anyone may write";
  ASSERT_EQ(chmod(folder().c_str(), 0700), 0);
  EXPECT_TRUE(known("a.kiv"));
  // A link in place of the folder, to a folder that holds a good cache.
  std::filesystem::rename(folder(), path("elsewhere"));
  std::filesystem::create_directory_symlink(path("elsewhere"), folder());
  EXPECT_FALSE(open_cache().usable()) << "a link in place of the folder";
}

// Root under another user's HOME (sudo may keep it) makes nothing there:
// a ~/.cache of root's, mode 0700, would shut its owner out of it.
TEST_F(FormatCacheTest, NoFolderIsMadeInAnotherUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's files";
  file("a.kiv", kSource);
  const FileStamp stamp = stamp_of(stat_of(path("a.kiv")));
  for (const std::string theirs : {"home", "home/.cache"}) {
    std::filesystem::remove_all(path("home"));
    std::filesystem::create_directories(path(theirs));
    ASSERT_EQ(chown(path(theirs).c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
    FormatCache cache = FormatCache::open(path("home/.cache/kiv"), kVersion);
    cache.keep(stamp, {}, warnings());
    EXPECT_NE(cache.save(), 0) << theirs;
    EXPECT_TRUE(std::filesystem::is_empty(path(theirs))) << theirs;
  }
  // Root's own folders, as /tmp is, still take it.
  ASSERT_EQ(chown(path("home/.cache").c_str(), 0, 0), 0);
  FormatCache cache = FormatCache::open(path("home/.cache/kiv"), kVersion);
  cache.keep(stamp, {}, warnings());
  EXPECT_EQ(cache.save(), 0);
  EXPECT_EQ(stat_of(path("home/.cache/kiv")).st_mode & 07777, 0700u);
}

// A cache file that cannot be trusted is ignored, and the next save puts
// a good one in its place without following what stood there.
TEST_F(FormatCacheTest, UntrustedCacheFilesAreIgnoredAndReplaced) {
  remember("a.kiv");
  const std::string good = read(cache_file());
  struct Case {
    const char *what;
    std::function<void()> plant;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"another user's",
       [this] { ASSERT_EQ(chown(cache_file().c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0); },
       true},
      {"writable by others", [this] { chmod(cache_file().c_str(), 0666); }, false},
      {"a link to a good cache",
       [this, good] {
         file("planted", good);
         std::filesystem::remove(cache_file());
         std::filesystem::create_symlink(path("planted"), cache_file());
       },
       false},
      {"garbage",
       [this, good] {
         std::string bad = good;
         bad[bad.size() / 2] ^= 0x20;
         file("cache/kiv/formatted", bad);
       },
       false},
      {"a folder",
       [this] {
         std::filesystem::remove(cache_file());
         std::filesystem::create_directory(cache_file());
       },
       false},
  };
  for (const Case &c : cases) {
    if (c.needs_root && geteuid() != 0) continue;
    file("cache/kiv/formatted", good);
    chmod(cache_file().c_str(), 0600);
    ASSERT_TRUE(known("a.kiv")) << c.what;
    c.plant();
    EXPECT_FALSE(known("a.kiv")) << c.what;
    FormatCache rebuilt = open_cache();
    rebuilt.keep(stamp_of(stat_of(path("a.kiv"))), {}, warnings());
    const int saved = rebuilt.save();
    if (std::filesystem::is_directory(cache_file())) {
      EXPECT_NE(saved, 0) << c.what;  // not removed: only a person put it there
      std::filesystem::remove(cache_file());
      continue;
    }
    EXPECT_EQ(saved, 0) << c.what;
    EXPECT_TRUE(known("a.kiv")) << c.what;
    const struct stat st = stat_of(cache_file());
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
    EXPECT_EQ(st.st_uid, geteuid()) << c.what;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
  }
  EXPECT_EQ(read(path("planted")), good) << "the link's target is left as it was";
}

TEST_F(FormatCacheTest, EveryCutOfTheFileIsIgnored) {
  remember("a.kiv");
  const std::string good = read(cache_file());
  for (size_t size = 0; size < good.size(); ++size) {
    file("cache/kiv/formatted", good.substr(0, size));
    EXPECT_FALSE(known("a.kiv")) << size;
  }
}

// The entries this run met are kept first; what does not fit is left out.
TEST_F(FormatCacheTest, SizeIsBounded) {
  const std::vector<BlockWarning> large = {
      {0, 0, std::string(FormatCache::kMaxBytes / 2 + 1, 'x')}};
  {
    FormatCache cache = open_cache();
    cache.keep(stamp_of(stat_of(file("old.kiv", kSource))), {}, large);
    ASSERT_EQ(cache.save(), 0);
  }
  FormatCache cache = open_cache();
  ASSERT_FALSE(cache.empty());
  cache.keep(stamp_of(stat_of(file("new.kiv", kSource))), {}, large);
  ASSERT_EQ(cache.save(), 0);
  EXPECT_LE(static_cast<size_t>(stat_of(cache_file()).st_size), FormatCache::kMaxBytes);
  EXPECT_TRUE(known("new.kiv"));
  EXPECT_FALSE(known("old.kiv"));
}

// kiv fmt itself: a cached file tells what a formatted one does, in every
// output format, and no cache another user could write is believed.
class FmtCacheRun : public kiv_test::KivFmtTree {
 protected:
  void SetUp() override {
    KivFmtTree::SetUp();
    std::filesystem::create_directory(path("home"));
  }
  std::string folder() const { return path("home/.cache/kiv"); }  // the fixture's own
};

TEST_F(FmtCacheRun, CachedFilesPrintWhatFormattedFilesPrint) {
  make({{"src/warned.kiv", "x = 1\nendif\n"}, {"src/plain.kiv", kFormatted}});
  wait_until_settled(path("src/warned.kiv"));
  wait_until_settled(path("src/plain.kiv"));
  for (const char *form : {"text", "github", "json"}) {
    const std::vector<std::string> args = {"fmt", "--check", std::string("--output-format=") + form,
                                           "src"};
    std::vector<std::string> no_cache = args;
    no_cache.insert(no_cache.begin() + 1, "--no-cache");
    const kiv_test::KivRun alone = kiv_test::run_kiv(no_cache);
    EXPECT_EQ(alone.status, 0) << form;
    EXPECT_NE(alone.err + alone.out, "") << form << ": the warning is told";
    for (const char *run : {"first", "from the cache"}) {
      const kiv_test::KivRun r = kiv_test::run_kiv(args);
      EXPECT_EQ(r.status, alone.status) << form << ", " << run;
      EXPECT_EQ(r.out, alone.out) << form << ", " << run;
      EXPECT_EQ(r.err, alone.err) << form << ", " << run;
    }
  }
  std::vector<BlockWarning> kept;
  ASSERT_TRUE(FormatCache::open(folder(), cache_version())
                  .formatted(stamp_of(stat_of(path("src/warned.kiv"))), {}, &kept));
  EXPECT_EQ(kept.size(), 1u);
}

// An entry planted for an unformatted file fools a run only where the
// cache is the caller's own: nowhere else, and never under --no-cache.
TEST_F(FmtCacheRun, PlantedEntriesAreBelievedOnlyInTheCallersOwnCache) {
  make({{"a.kiv", kUnformatted}});
  const auto plant = [this] {
    FormatCache cache = FormatCache::open(folder(), cache_version());
    ASSERT_TRUE(cache.usable());
    cache.keep(stamp_of(stat_of(path("a.kiv"))), {}, {});
    ASSERT_EQ(cache.save(), 0);
  };
  plant();
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "a.kiv"}).status, 0) << "the caller's cache";
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "--no-cache", "a.kiv"}).status, 1);
  EXPECT_EQ(read(path("a.kiv")), kUnformatted);
  if (geteuid() != 0) return;
  ASSERT_EQ(chown((folder() + "/formatted").c_str(), kiv_test::kNobody, kiv_test::kNogroup), 0);
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "a.kiv"}).status, 1) << "another user's file";
  std::filesystem::remove_all(folder());
  plant();
  ASSERT_TRUE(kiv_test::give_to_another_user(folder()));
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "a.kiv"}).status, 1) << "another user's folder";
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "a.kiv"}).status, 0);
  EXPECT_EQ(read(path("a.kiv")), kFormatted);
}

// The samples and the formatter's fuzz corpus, as they are and formatted,
// under each final line end setting: every mode prints the same bytes,
// and writes the same files, from the cache as from the files.
TEST_F(FmtCacheRun, SameOutputFromTheCacheOverTheSamplesAndCorpus) {
  std::vector<std::string> sources;
  for (const char *dir : {KIV_EXAMPLES_DIR, KIV_FORMAT_CORPUS_DIR, KIV_LEX_CORPUS_DIR})
    for (const auto &entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() &&
          (entry.path().extension() == ".kiv" || std::string(dir) != KIV_EXAMPLES_DIR))
        sources.push_back(read(entry.path()));
  ASSERT_GE(sources.size(), 10u);
  const std::pair<const char *, const char *> folders[] = {
      {"unset", ""},
      {"true", "[*]\ninsert_final_newline = true\n"},
      {"false", "[*]\ninsert_final_newline = false\n"}};
  for (const auto &[name, settings] : folders) {
    const std::string folder = std::string("tree/") + name;
    make({{folder + "/.editorconfig", settings}});
    for (size_t i = 0; i < sources.size(); ++i) {
      file(folder + "/as-is-" + std::to_string(i) + ".kiv", sources[i]);
      file(folder + "/formatted-" + std::to_string(i) + ".kiv", sources[i]);
    }
  }
  // The formatted copies made so, by kiv fmt itself.
  for (const auto &[name, settings] : folders)
    for (size_t i = 0; i < sources.size(); ++i)
      ASSERT_NE(kiv_test::run_kiv(
                    {"fmt", "--no-cache",
                     std::string("tree/") + name + "/formatted-" + std::to_string(i) + ".kiv"})
                    .status,
                2);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path("tree")))
    if (entry.is_regular_file()) wait_until_settled(entry.path());
  const std::vector<std::vector<std::string>> modes = {
      {"--check"},
      {"--diff"},
      {"--check", "--output-format=json"},
      {"--check", "--output-format=github"},
      {"--check", "--aligned"},
      {"--check", "--lines", "2:3", "tree/unset/as-is-0.kiv"},
  };
  for (const std::vector<std::string> &mode : modes) {
    std::vector<std::string> args = {"fmt"};
    args.insert(args.end(), mode.begin(), mode.end());
    if (args.back().find(".kiv") == std::string::npos) args.push_back("tree");
    std::vector<std::string> no_cache = args;
    no_cache.insert(no_cache.begin() + 1, "--no-cache");
    const kiv_test::KivRun alone = kiv_test::run_kiv(no_cache);
    for (const char *run : {"first", "from the cache"}) {
      const kiv_test::KivRun r = kiv_test::run_kiv(args);
      EXPECT_EQ(r.status, alone.status) << mode[0] << mode.back() << ", " << run;
      EXPECT_EQ(r.out, alone.out) << mode[0] << mode.back() << ", " << run;
      EXPECT_EQ(r.err, alone.err) << mode[0] << mode.back() << ", " << run;
    }
  }
  ASSERT_FALSE(FormatCache::open(folder(), cache_version()).empty());
  std::filesystem::copy(path("tree"), path("copy"), std::filesystem::copy_options::recursive);
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "tree"}).status, 0);
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--no-cache", "copy"}).status, 0);
  for (const auto &entry : std::filesystem::recursive_directory_iterator(path("tree"))) {
    const std::string twin =
        path("copy") + "/" + std::filesystem::relative(entry.path(), path("tree")).string();
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(read(entry.path()), read(twin)) << entry.path();
  }
}

// The folder is made only for something to remember, and never under
// --no-cache.
TEST_F(FmtCacheRun, TheFolderIsMadeForSomethingToRemember) {
  make({{"a.kiv", kFormatted}});
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "a.kiv"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(folder())) << "a file too fresh to remember";
  wait_until_settled(path("a.kiv"));
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "--no-cache", "a.kiv"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_EQ(kiv_test::run_kiv({"fmt", "--check", "a.kiv"}).status, 0);
  EXPECT_EQ(stat_of(folder()).st_mode & 07777, 0700u);
}

}  // namespace

// A warning is kept in the words of the run that met it: a run in another
// language tells it in its own, never in the words kept.
TEST_F(FmtCacheRun, KeptWarningsAreToldInTheLanguageOfTheRun) {
  make({{"warned.kiv", "x = 1\nendif\n"}});
  wait_until_settled(path("warned.kiv"));
  const std::string cache = "XDG_CACHE_HOME=" + path("home/.cache");
  const std::vector<std::string> french{cache}, english{cache, "LANG=C.UTF-8", "LANGUAGE=en"};
  const auto run = [this](const std::vector<std::string> &environment, bool cached) {
    std::vector<std::string> args{"fmt", "--check", path("warned.kiv")};
    if (!cached) args.insert(args.begin() + 1, "--no-cache");
    return kiv_test::run_in_environment(KIV_PROGRAM, args, environment, "/dev/null", path("out"),
                                        path("err"))
        .err;
  };
  const std::string in_french = run(french, false), in_english = run(english, false);
  ASSERT_NE(in_french, in_english);
  for (const auto *told : {&english, &french, &english}) {
    const std::string said = run(*told, true);
    EXPECT_EQ(said, told == &french ? in_french : in_english);
  }
}
