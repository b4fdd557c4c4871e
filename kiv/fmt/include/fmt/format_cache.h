// The files kiv fmt found already formatted, remembered between runs so
// that a file unchanged since is not read again: what a repeated --check
// of a large tree mostly meets.
#ifndef KIV_FMT_FORMAT_CACHE_H
#define KIV_FMT_FORMAT_CACHE_H

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/descriptor.h"
#include "text/block_check.h"
#include "text/formatted_source.h"

// What tells one state of a file from another without reading it: the
// file (device, inode), its size, and its modification and change times
// to the nanosecond. Any write, a rename over it, a change of its
// metadata (touch -d included, which sets the change time) gives another.
struct FileStamp {
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const FileStamp &) const = default;
};

// The stamp of a file whose `st` was taken at `before` (CLOCK_REALTIME)
// and its bytes read after: nothing when its times lie too close to that
// moment, within the file system's granularity, since a write that came
// between the look and the read, or just after, could have left the same
// times (git's "racily clean" files). Times kept to the second (or to
// whole milliseconds) are given 3 seconds, finer ones 100 milliseconds: a
// few ticks of the coarse clock the kernel stamps files with.
std::optional<FileStamp> settled_stamp(const struct stat &st, const struct timespec &before);

// The stamp of `st` as it is, to look a file up.
FileStamp stamp_of(const struct stat &st);

// The caller's cache folder: $XDG_CACHE_HOME/kiv, else $HOME/.cache/kiv
// (an XDG_CACHE_HOME that is not absolute counts as unset, as the XDG
// rules have it); empty when neither variable gives one.
std::string cache_folder();

// Who made a cache's entries: kiv's version, and the build ids the linker
// gave this program and libkiv (where it gave them), so that a build of
// the same version that formats otherwise (a change under way, a patched
// package) does not trust another build's entries.
std::string cache_version();

// Files known formatted, each under the settings it was formatted with
// (the final line end unset, true or false, aligned comments, --lines)
// and with its block warnings, kept in one file, "formatted", of a folder
// of the caller's own. An entry is trusted only while the file's stamp,
// those settings, kiv's version and the warnings' words all match. Owns
// its entries; not shared between threads while keep() or save() runs
// (formatted() may be called from many threads at once).
class FormatCache {
 public:
  // The largest cache file read or written: past it, the entries least
  // recently met are left out.
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  // No cache: nothing is known, nothing is saved (--no-cache).
  FormatCache() = default;

  // The cache of `folder` (see cache_folder) for kiv `version`, its
  // entries' warnings in the words of block_warning_words. The folder
  // is used only when it is no link, belongs to the caller and nobody
  // else may write it; otherwise there is no cache. A missing one is made
  // (mode 0700, and its parent too when missing; only in a folder of the caller's or root's) by
  // the first save. A cache file that is another
  // user's, writable by others, no regular file, corrupt, cut short, larger than kMaxBytes or of
  // another version is not trusted: the cache starts empty and save() replaces it. Never throws;
  // out of memory, no cache.
  static FormatCache open(const std::string &folder, const std::string &version);

  bool usable() const { return !path_.empty(); }
  bool empty() const { return entries_.empty(); }

  // Whether the file of `stamp` is known formatted under `settings`; if
  // so, its block warnings into `*warnings`.
  bool formatted(const FileStamp &stamp, const FormatSettings &settings,
                 std::vector<BlockWarning> *warnings) const;

  // Remembers the file of `stamp` as formatted under `settings`, with its
  // warnings, in place of what was known of that file. Throws
  // std::bad_alloc when memory runs out.
  void keep(const FileStamp &stamp, const FormatSettings &settings,
            const std::vector<BlockWarning> &warnings);

  // Writes the entries back when they changed, those kept by this run
  // first, to a new file that then replaces the old one at once. Returns
  // 0, or why it could not (an errno value): the old file is then left.
  int save();

 private:
  struct Entry {
    FileStamp stamp;
    std::string settings;  // settings_key's
    std::vector<BlockWarning> warnings;
    bool kept = false;  // met by this run
  };
  struct FileKey {
    uint64_t dev, ino;
    bool operator==(const FileKey &) const = default;
  };
  struct FileKeyHash {
    size_t operator()(const FileKey &k) const noexcept;
  };

  bool load(const std::string &bytes);
  std::string serialized() const;

  std::string path_;   // the folder's; empty: no cache
  Descriptor folder_;  // the folder, once opened
  std::string version_;
  std::unordered_map<FileKey, Entry, FileKeyHash> entries_;
  bool changed_ = false;  // entries differ from the file's
};

#endif
