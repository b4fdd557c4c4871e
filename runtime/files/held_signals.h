// Signals kept waiting while a file is being changed, so that the change
// is either not begun or finished when they act.
#ifndef KIV_HELD_SIGNALS_H
#define KIV_HELD_SIGNALS_H

#include <signal.h>

namespace kiv {

// Blocks a set of signals in the calling thread while it lives, then
// restores the thread's mask: a signal that arrived meanwhile acts then.
class HeldSignals {
 public:
  enum Set {
    // SIGXFSZ alone. A write past the file-size limit then fails with EFBIG
    // instead of killing the process; the signal it raised is discarded,
    // since the failure is reported through the result instead.
    file_size,
    // Every signal that can be caught and is not raised by a fault: those
    // that kill by default (SIGINT, SIGTERM, SIGHUP...) and the host's own.
    catchable,
  };
  explicit HeldSignals(Set set);
  ~HeldSignals();
  HeldSignals(const HeldSignals &) = delete;
  HeldSignals &operator=(const HeldSignals &) = delete;

 private:
  sigset_t old_mask_;
  bool discard_file_size_ = false;
};

}  // namespace kiv

#endif
