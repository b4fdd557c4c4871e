// A dyn record of an environment, made and freed with its owner: no path
// through a command can leak one.
#ifndef KIV_COMMON_RECORD_H
#define KIV_COMMON_RECORD_H

#include <string_view>

#include "kiv.h"

class Record {
 public:
  // `e` must outlive the record.
  explicit Record(struct env *e) : e_(e) { dynInit(e_, &d_, 0); }
  ~Record() { dynFree(e_, &d_); }
  Record(const Record &) = delete;
  Record &operator=(const Record &) = delete;
  dyn *get() { return &d_; }
  std::string_view view() const { return {d_.data, static_cast<size_t>(d_.len)}; }

 private:
  struct env *e_;
  dyn d_;
};

#endif
