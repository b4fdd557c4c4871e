// Blocking signals around the steps of a file change that must not be cut.
#include "held_signals.h"

#include <pthread.h>

#include <ctime>

namespace kiv {

namespace {

// Raised by the instruction that faults: blocking them would not stop them.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};

bool file_size_pending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

}  // namespace

HeldSignals::HeldSignals(Set set) {
  sigset_t block;
  if (set == file_size) {
    sigemptyset(&block);
    sigaddset(&block, SIGXFSZ);
    // A SIGXFSZ already waiting is the host's business, not ours to drop.
    discard_file_size_ = !file_size_pending();
  } else {
    sigfillset(&block);
    for (int s : kFaultSignals) sigdelset(&block, s);
  }
  pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  // Blocked already by the host: whatever arrives stays its business.
  if (sigismember(&old_mask_, SIGXFSZ) == 1) discard_file_size_ = false;
}

HeldSignals::~HeldSignals() {
  if (discard_file_size_ && file_size_pending()) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGXFSZ);
    const timespec now = {0, 0};
    sigtimedwait(&only, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace kiv
