// The room kiv holds back for its way out when memory runs out.
#ifndef KIV_CLI_MEMORY_RESERVE_H
#define KIV_CLI_MEMORY_RESERVE_H

#include <new>

// Owns kMemoryReserveBytes of address space while it lives, and the
// process's new handler: the first allocation through operator new that
// fails gives the room back, then fails with std::bad_alloc, so that the
// exception, the unwinding and the message that tells of it find the room
// the failed allocation did not. One at a time in a process.
class MemoryReserve {
 public:
  MemoryReserve();
  // Gives back what is still held, and puts back the previous handler.
  ~MemoryReserve();
  MemoryReserve(const MemoryReserve &) = delete;
  MemoryReserve &operator=(const MemoryReserve &) = delete;

  // Whether the room could be had. Without it the process may not even
  // be able to throw std::bad_alloc (see memory_reserve.cc): the caller
  // must tell that memory ran out, without allocating, and stop.
  bool held() const { return held_; }

 private:
  bool held_;
  std::new_handler previous_ = nullptr;
};

#endif
