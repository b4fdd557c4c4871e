// An owned file descriptor.
#ifndef KIV_COMMON_DESCRIPTOR_H
#define KIV_COMMON_DESCRIPTOR_H

#include <unistd.h>

// A descriptor closed on every path; -1 holds none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
  // owner.
  Descriptor(Descriptor &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Descriptor &operator=(Descriptor &&o) noexcept {
    // Without this test, moving an object onto itself would close its descriptor and then hold -1.
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

#endif
