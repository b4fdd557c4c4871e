/*
 * Turns path arguments into one list of files, taking a file directly and walking a directory
 * depth first. One Finder serves all the arguments, so its set of device and inode pairs drops
 * repeats across them. A failed argument or directory is recorded with its errno and the search
 * goes on.
 */
#include "source_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

namespace {

bool is_kiv_name(const std::string &name) {
  // The size must exceed 4, so a bare ".kiv" does not count while "a.kiv" does.
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".kiv") == 0;
}

class Finder {
 public:
  Finder(SourceFiles *found, const SkipEntry &skip) : found_(found), skip_(skip) {}

  void take_argument(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(path, errno);
    if (S_ISDIR(st.st_mode)) return search(path, path, "");
    add(path, st);
  }

 private:
  void fail(const std::string &path, int error) { found_->errors.push_back({path, error}); }

  void add(const std::string &path, const struct stat &st) {
    if (seen_.insert({st.st_dev, st.st_ino}).second) found_->paths.push_back(path);
  }

  // The directory's entries in name order; links are not followed. `dir`
  // is `relative` below the directory PATH `root`.
  void search(const std::string &root, const std::string &dir, const std::string &relative) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return fail(dir, errno);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    while (const dirent *e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    // Saved at once, since the calls below may change errno. Names read before a failure are still
    // searched.
    const int read_error = errno;
    const int fd = dirfd(d);
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, struct stat>> entries;
    for (const std::string &name : names) {
      struct stat st;
      if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) entries.emplace_back(name, st);
    }
    // The entries were all examined through fd first, so the directory can close before the
    // recursion: a deep tree holds no chain of open descriptors.
    closedir(d);
    if (read_error != 0) fail(dir, read_error);
    // Both "src" and "src/" give "src/a.kiv", without a doubled slash.
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const auto &[name, st] : entries) {
      const std::string below = relative + name;
      if (S_ISDIR(st.st_mode) && !skip_(root, below, true))
        search(root, prefix + name, below + "/");
      else if (S_ISREG(st.st_mode) && is_kiv_name(name) && !skip_(root, below, false))
        add(prefix + name, st);
    }
  }

  SourceFiles *found_;
  // A reference, not a copy: the caller's function must outlive the Finder.
  const SkipEntry &skip_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

SourceFiles find_source_files(const std::vector<std::string> &args, const SkipEntry &skip) {
  SourceFiles found;
  Finder finder(&found, skip);
  for (const std::string &path : args) finder.take_argument(path);
  return found;
}
