// The files that kiv fmt's PATHs name: a walk that reaches each again
// without following a link, and names what a cut write left.
#include "fmt/source_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fmt/format_job.h"
#include "fmt_fixtures.h"
#include "kiv_test_support.h"

namespace {

using kiv_test::KivFmt;
using kiv_test::run_kiv;

}  // namespace

// Between the search of a folder and the write, the folder's owner puts a
// link in place of a file, or of a folder, that the search found: the
// link is never followed, the file behind it keeps every byte, and the
// other files are formatted.
TEST_F(KivFmt, ALinkPutInPlaceOfAFoundFileIsNotFollowed) {
  std::filesystem::create_directories(path("private/sub"));
  chmod(path("private").c_str(), 0700);
  const std::string secret = file("private/zz.kiv", kUnformatted);
  file("private/sub/b.kiv", kUnformatted);
  std::filesystem::create_directories(path("tree/sub"));
  const std::string good = file("tree/a.kiv", kUnformatted);
  file("tree/sub/b.kiv", kUnformatted);
  file("tree/zz.kiv", kUnformatted);
  for (FormatAction action : {FormatAction::write, FormatAction::check}) {
    const SourceFiles found = find_source_files(
        {path("tree")}, [](const std::string &, const std::string &, bool) { return false; });
    ASSERT_EQ(found.files.size(), 3u);
    std::filesystem::remove(path("tree/zz.kiv"));
    std::filesystem::create_symlink(secret, path("tree/zz.kiv"));
    std::filesystem::rename(path("tree/sub"), path("tree/sub-was"));
    std::filesystem::create_directory_symlink(path("private/sub"), path("tree/sub"));
    std::vector<FormatResult> results;
    FoundFolder folder;
    for (const SourceFile &f : found.files)
      results.push_back(format_file(f, FormatSettings{}, action, FormatCache(), folder));
    EXPECT_NE(results[0].kind, FormatResult::failed);
    for (size_t i : {1, 2}) {
      EXPECT_EQ(results[i].kind, FormatResult::failed) << found.files[i].path;
      EXPECT_EQ(results[i].reason, "modifie par un autre programme pendant le formatage");
    }
    EXPECT_EQ(read(secret), kUnformatted);
    EXPECT_EQ(read(path("private/sub/b.kiv")), kUnformatted);
    std::filesystem::remove(path("tree/zz.kiv"));
    std::filesystem::remove(path("tree/sub"));
    std::filesystem::rename(path("tree/sub-was"), path("tree/sub"));
    file("tree/zz.kiv", kUnformatted);
  }
  EXPECT_EQ(read(good), kFormatted);
}

// What a write cut by a kill leaves: a new file under a name of its own in
// the target's folder. A run over the folder names it, in every mode but
// -q, and keeps it and the status; one a running writer holds (another
// process's lock) is not named.
TEST_F(KivFmt, ANewFileLeftByACutWriteIsNamedAndKept) {
  std::filesystem::create_directories(path("tree/sub"));
  const std::string formatted = file("tree/a.kiv", kFormatted);
  const std::string left = file("tree/sub/.kiv-0a1b2c3d4e5f", kFormatted),
                    held = file("tree/sub/.kiv-heldbywriter", kFormatted);
  // As root, in another user's folder: what it leaves there is that user's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path("tree/sub").c_str(), 12345, 12345), 0);
    ASSERT_EQ(chown(left.c_str(), 12345, 12345), 0);
  }
  // The writer: another process holding its new file's lock until told
  // (`ready` says it holds it, `done` closed tells it to end).
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(done[1]);
    const int fd = open(held.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    char c = fcntl(fd, F_OFD_SETLK, &l) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) _exit(1);
    _exit(0);
  }
  close(done[0]);
  close(ready[1]);
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ASSERT_EQ(locked, 'y');
  const std::string warning =
      left +
      ": avertissement: laisse par une ecriture interrompue, il tient le nouveau texte "
      "d'un fichier voisin, qui a garde l'ancien\n";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"fmt"}, {"fmt", "--check"}, {"fmt", "--diff"}, {"fmt", "-q"}}) {
    std::vector<std::string> call = args;
    call.push_back(path("tree"));
    const auto r = run_kiv(call);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.err, args.back() == "-q" ? "" : warning) << args.back();
  }
  close(done[1]);
  waitpid(writer, nullptr, 0);
  close(ready[0]);
  // Its writer gone, the other is named too.
  const auto r = run_kiv({"fmt", path("tree")});
  EXPECT_EQ(r.err, warning + held + warning.substr(left.size()));
  EXPECT_EQ(read(left), kFormatted);
  EXPECT_EQ(read(held), kFormatted);
  // A file given by name is taken as it is: no folder is looked over.
  EXPECT_EQ(run_kiv({"fmt", formatted}).err, "");
}

// Names like a new file's that no cut write of the caller's could have
// left, or that are not files: none is named, followed, entered or
// opened for writing, and each keeps what it was.
TEST_F(KivFmt, LookalikesOfANewFileAreLeftAlone) {
  std::filesystem::create_directories(path("tree"));
  const std::string outside = file("outside", "outside");
  struct Lookalike {
    const char *name;
    std::function<void(const std::string &)> make;
  };
  auto plain = [](const std::string &p) { std::ofstream(p, std::ios::binary) << "x"; };
  const Lookalike lookalikes[] = {
      {".kiv-short", plain},
      {".kiv-0a1b2c3d4e5f6", plain},  // one too many
      {".kiv-0A1B2C3D4E5F", plain},
      {".kiv-backup-1-2-3", plain},
      {".kiv-aaaaaaaaaaa1", [&](const std::string &p) { symlink(outside.c_str(), p.c_str()); }},
      {".kiv-aaaaaaaaaaa2", [](const std::string &p) { mkdir(p.c_str(), 0700); }},
      {".kiv-aaaaaaaaaaa3", [](const std::string &p) { mkfifo(p.c_str(), 0600); }},
      {".kiv-aaaaaaaaaaa4", [&](const std::string &p) { link(outside.c_str(), p.c_str()); }},
      {".kiv-aaaaaaaaaaa5",
       [&](const std::string &p) {
         plain(p);
         // Another user's, in a folder of the caller's.
         if (chown(p.c_str(), 12345, 12345) != 0) std::filesystem::remove(p);
       }},
  };
  for (const Lookalike &l : lookalikes) l.make(path("tree/") + l.name);
  file("tree/.kiv-aaaaaaaaaaa2/a.kiv", kUnformatted);
  const auto r = run_kiv({"fmt", path("tree")});
  EXPECT_EQ(r.status, 0);
  // No lookalike is named, nor taken for a source.
  EXPECT_EQ(r.err, "kiv fmt: aucun fichier .kiv trouve dans " + path("tree") + "\n");
  EXPECT_EQ(read(outside), "outside");
  EXPECT_EQ(read(path("tree/.kiv-aaaaaaaaaaa2/a.kiv")), kUnformatted);
  size_t entries = 0;
  for (const auto &e : std::filesystem::directory_iterator(path("tree"))) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, geteuid() == 0 ? std::size(lookalikes) : std::size(lookalikes) - 1);
}

// One thread's kept folder follows the files from folder to folder: files
// of one name in folders taken in turn, an argument's own files and those
// of a folder of the same name under another argument are each read where
// they lie.
TEST_F(KivFmt, AKeptFolderServesOnlyTheFilesOfThatFolder) {
  for (const char *folder : {"p/a", "p/b", "q/a"})
    std::filesystem::create_directories(path(folder));
  file("p/a/f.kiv", kFormatted);
  file("p/b/f.kiv", kUnformatted);
  file("q/a/f.kiv", kUnformatted);
  file("p/f.kiv", kFormatted);
  file("q/f.kiv", kUnformatted);
  const SourceFiles found =
      find_source_files({path("p"), path("q"), path("p/a")},
                        [](const std::string &, const std::string &, bool) { return false; });
  ASSERT_EQ(found.files.size(), 5u);
  std::vector<SourceFile> files = found.files;
  // Back and forth, and the same folder through another argument.
  files.push_back(found.files[0]);
  files.push_back(found.files[3]);
  SourceFile by_p_a = found.files[0];
  by_p_a.path = path("p/a") + "/f.kiv";
  by_p_a.root = path("p/a").size();
  files.push_back(by_p_a);
  FoundFolder folder;
  for (const SourceFile &f : files) {
    SCOPED_TRACE(f.path);
    const FormatResult r =
        format_file(f, FormatSettings{}, FormatAction::check, FormatCache(), folder);
    EXPECT_EQ(r.kind, read(f.path) == kFormatted ? FormatResult::unchanged : FormatResult::changed);
  }
}
