// The writes of a batch (dynBatchBegin): new files written and on their way
// to the disk, each flushed, renamed over its target and its directory
// flushed together with the others when the batch is committed.
#ifndef KIV_WRITE_BATCH_H
#define KIV_WRITE_BATCH_H

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "file_target.h"
#include "kiv.h"

namespace kiv {

// One write waiting in a batch. Owns the target's directory and the new
// file, which has no name: a process that ends before the commit leaves
// the target as it was and nothing beside it.
struct StagedWrite {
  Target target;      // the file to replace, as found
  struct stat st;     // its state when opened for writing
  std::string key;    // what the environment knows it by (files_read.h)
  TempFile temp;      // its new bytes and metadata, written, not flushed
  size_t volume = 0;  // the file system it lies on, in WriteBatch::volumes_
  int error = 0;      // why it did not land, once landing failed
};

// The batch of an environment, kept in it while one is under way.
class WriteBatch {
 public:
  // Adds a write; false (ENOMEM) when memory runs out, `w` then dropped.
  bool stage(StagedWrite &&w);
  // True when a staged write replaces the file found in `t`.
  bool holds(const Target &t) const;
  // Lands every staged write, in order: all new files flushed, then each
  // renamed over its target, then the directories flushed; each write's
  // result (0 or an errno) goes to errors[i] for i < count. Returns the
  // first errno, 0 when every write landed. The batch is empty after.
  int land(struct env *e, int32_t *errors, int64_t count);

  bool empty() const { return staged_.empty(); }

 private:
  // A file system the staged files lie on, flushed whole when it can be.
  struct Volume {
    dev_t dev;
    size_t first;  // the first staged write on it, whose new file serves to flush it
    bool flushed;
  };
  std::vector<StagedWrite> staged_;
  std::vector<Volume> volumes_;
};

// The batch under way on `e`, or null.
WriteBatch *batch_of(struct env *e);
// Makes `batch` (owned by the caller, or null) the one under way on `e`.
void set_batch(struct env *e, WriteBatch *batch);

}  // namespace kiv

#endif
