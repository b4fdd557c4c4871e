#include "cli/memory_reserve.h"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>

namespace {

// The C++ runtime allocates the exception it throws, std::bad_alloc too,
// and falls back on an emergency store of its own (some 70 KiB) only if
// that store could be allocated when the process started, when kiv had not
// run yet. A process started just above the least address space it loads
// in has no such store, and its first failed allocation ends in
// std::terminate. A mebibyte is more than the store and more than the
// allocator asks of the system to grow at all: a process that has it now
// had room for the store then, and once it is given back the allocator
// has room for the exception and whatever the way out allocates.
constexpr size_t kMemoryReserveBytes = size_t{1} << 20;

// Written by the constructor and the destructor, taken by any thread whose
// allocation fails.
std::atomic<void *> reserve{nullptr};

void give_back_reserve() {
  if (void *room = reserve.exchange(nullptr)) munmap(room, kMemoryReserveBytes);
}

// The new handler: the allocation that failed is not tried again, so that
// the room goes to the way out rather than to the work that exhausted it.
void give_back_reserve_and_fail() {
  give_back_reserve();
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() {
  void *room = mmap(nullptr, kMemoryReserveBytes, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  held_ = room != MAP_FAILED;
  if (!held_) return;
  reserve.store(room);
  previous_ = std::set_new_handler(give_back_reserve_and_fail);
}

MemoryReserve::~MemoryReserve() {
  if (!held_) return;
  std::set_new_handler(previous_);
  give_back_reserve();
}
