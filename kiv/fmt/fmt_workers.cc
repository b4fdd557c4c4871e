#include "fmt/fmt_workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/descriptor.h"
#include "formatter/engine.h"
#include "text/thread_environment.h"

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// An environment is never released (kiv.h); the ones of threads that have
// ended stay reachable here until the process ends.
void retire_thread_environment() noexcept {
  static std::mutex lock;
  static std::vector<struct env> *retired = nullptr;
  std::lock_guard<std::mutex> hold(lock);
  try {
    if (retired == nullptr) retired = new std::vector<struct env>();
    retired->push_back(*thread_environment());
  } catch (const std::bad_alloc &) {
    // Its table of files read is lost to the end of the process: no harm.
  }
}

// The writes of one thread, staged in the batch of its environment and
// landed `window` at a time, and when the thread has no file left: the
// disk is waited for once per batch instead of twice per file. A thread
// that cannot keep its batch's books (no memory) writes file by file.
class ThreadBatch {
 public:
  ThreadBatch(size_t window, const std::vector<SourceFile> &files, FmtRun *run) noexcept
      : files_(files), run_(run) {
    try {
      staged_.reserve(window);
      errors_.resize(window);
      window_ = window;
    } catch (const std::bad_alloc &) {
    }
    begin();
  }
  ThreadBatch(const ThreadBatch &) = delete;
  ThreadBatch &operator=(const ThreadBatch &) = delete;
  ~ThreadBatch() { commit(); }

  // After file i failed for want of descriptors: lands the writes staged,
  // which frees two descriptors each, and stages at most half as many from
  // now on. False when nothing was staged, so nothing was freed.
  bool make_room() {
    if (staged_.empty()) return false;
    window_ = staged_.size() / 2;
    commit();
    begin();
    return true;
  }

  // After file i was formatted.
  void add(size_t i) {
    if (!run_->results[i].staged) return;
    staged_.push_back(i);  // within the room reserved: the batch holds at most window_
    if (staged_.size() == window_) {
      commit();
      begin();
    }
  }

 private:
  void begin() { open_ = window_ > 0 && dynBatchBegin(e_) == 0; }
  // Lands the staged writes; a file whose write failed is reported as such.
  void commit() noexcept {
    if (!open_) return;
    open_ = false;
    dynBatchCommit(e_, errors_.data(), static_cast<int64_t>(staged_.size()));
    for (size_t k = 0; k < staged_.size(); ++k) {
      if (errors_[k] == 0) continue;
      FormatResult &r = run_->results[staged_[k]];
      try {
        r = write_failure(files_[staged_[k]].path, errors_[k]);
      } catch (const std::bad_alloc &) {
        r.kind = FormatResult::failed;  // its reason then reads as memory run out
        r.reason.clear();
      }
    }
    staged_.clear();
  }

  struct env *const e_ = thread_environment();  // where format_file stages its writes
  const std::vector<SourceFile> &files_;
  FmtRun *run_;
  size_t window_ = 0;
  bool open_ = false;
  std::vector<size_t> staged_;  // the files staged, in the order of their writes
  std::vector<int32_t> errors_;
};

class Workers {
 public:
  Workers(const std::vector<SourceFile> &files, const std::vector<FormatSettings> &settings,
          FormatAction action, const FormatCache &cache, FmtRun *run, int done_fd, size_t window)
      : files_(files),
        settings_(settings),
        action_(action),
        cache_(cache),
        run_(run),
        done_fd_(done_fd),
        window_(window) {}

  // Takes files until there are none left or the run is stopped, and lands
  // their writes; the last worker to end says so on the done descriptor.
  void work() {
    {
      ThreadBatch batch(action_ == FormatAction::write ? window_ : 0, files_, run_);
      FoundFolder folder;
      for (size_t i; !stopped_.load() && (i = next_.fetch_add(1)) < files_.size();) {
        run_->results[i] = format_one(i, folder);
        // A failure tells nothing of the file when it only lacked a
        // descriptor; it left the file as it was.
        while (run_->results[i].error == EMFILE && batch.make_room())
          run_->results[i] = format_one(i, folder);
        batch.add(i);
      }
    }
    if (running_.fetch_sub(1) == 1) {
      const uint64_t one = 1;
      (void)!write(done_fd_, &one, sizeof one);
    }
  }
  void expect(unsigned workers) { running_.store(workers); }
  // Workers that were expected and will not run; at least one other must.
  void forgo(unsigned workers) { running_.fetch_sub(workers); }
  void stop() { stopped_.store(true); }

 private:
  FormatResult format_one(size_t i, FoundFolder &folder) {
    try {
      return format_file(files_[i], settings_[i], action_, cache_, folder);
    } catch (const std::bad_alloc &) {
      // Nothing may be allocated here: an exception leaving the thread
      // would end the process. The reason is spelled out when reported.
      FormatResult out_of_memory;
      out_of_memory.kind = FormatResult::failed;
      return out_of_memory;
    }
  }

  const std::vector<SourceFile> &files_;
  const std::vector<FormatSettings> &settings_;
  const FormatAction action_;
  const FormatCache &cache_;
  FmtRun *run_;
  const int done_fd_;
  const size_t window_;
  std::atomic<size_t> next_{0};
  std::atomic<unsigned> running_{0};
  std::atomic<bool> stopped_{false};
};

// How many descriptors this process may still open: its limit less those
// open now, inherited ones included (counted in /proc/self/fd, or one by
// one where /proc is missing). RLIM_INFINITY without a limit.
rlim_t free_descriptors() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return RLIM_INFINITY;
  rlim_t open = 0;
  if (DIR *fds = opendir("/proc/self/fd")) {
    while (const dirent *entry = readdir(fds))
      if (entry->d_name[0] != '.') ++open;
    closedir(fds);
    open -= 1;  // the listing's own
  } else {
    for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
      if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return open < limit.rlim_cur ? limit.rlim_cur - open : 0;
}

struct WorkPlan {
  unsigned threads;  // at least 1
  size_t window;     // the writes a thread stages before it lands them; 0: no batch
};

// The threads and their batches that the free descriptors can serve. A
// thread needs a few for the file at hand and the folder it keeps open
// (FoundFolder), and each write it stages holds two until its batch
// lands; a few are kept for what the libraries open in passing. Fewer
// threads than asked where the descriptors are short, and one without a
// batch where they leave room for less.
WorkPlan work_plan(unsigned threads) {
  constexpr rlim_t kLargest = 512, kKept = 8, kPerThread = 8;
  const rlim_t free = free_descriptors();
  if (free == RLIM_INFINITY) return {threads, static_cast<size_t>(kLargest)};
  const rlim_t usable = free > kKept ? free - kKept : 0;
  const unsigned count =
      static_cast<unsigned>(std::max<rlim_t>(1, std::min<rlim_t>(threads, usable / kPerThread)));
  const rlim_t left = usable > kPerThread * count ? usable - kPerThread * count : 0;
  return {count, static_cast<size_t>(std::min(left / (2 * count), kLargest))};
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// Waits for the workers to end, stopping them at the first stop signal.
void wait_for(Workers *workers, int done_fd, int signal_fd, FmtRun *run) {
  pollfd fds[] = {{done_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // EINTR: nothing to do
    if (fds[0].revents != 0) return;
    signalfd_siginfo info;
    if (fds[1].revents != 0 && read(signal_fd, &info, sizeof info) == sizeof info &&
        run->signal == 0) {
      run->signal = static_cast<int>(info.ssi_signo);
      workers->stop();
    }
  }
}

// Starts up to `count` threads; when some cannot start, the calling
// thread works in their place.
void run_workers(Workers *workers, unsigned count, int done_fd, int signal_fd, FmtRun *run) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  workers->expect(count);
  try {
    while (threads.size() < count)
      threads.emplace_back([workers] {
        workers->work();
        retire_thread_environment();
      });
  } catch (const std::exception &) {
    // std::system_error when the system refuses a thread, std::bad_alloc
    // when its state cannot be allocated: either way the threads started
    // must be joined, never destroyed running.
    workers->forgo(count - static_cast<unsigned>(threads.size()) - 1);
    workers->work();
  }
  wait_for(workers, done_fd, signal_fd, run);
  for (std::thread &t : threads) t.join();
}

}  // namespace

FmtRun format_files(const std::vector<SourceFile> &files,
                    const std::vector<FormatSettings> &settings, FormatAction action,
                    unsigned threads, const FormatCache &cache) {
  FmtRun run;
  run.results.resize(files.size());
  if (files.empty()) return run;
  const sigset_t held = stop_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  Descriptor done(eventfd(0, EFD_CLOEXEC)), signals(signalfd(-1, &held, SFD_CLOEXEC));
  if (done.get() < 0 || signals.get() < 0) {
    run.error = errno;
  } else {
    const WorkPlan plan =
        work_plan(std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(files.size()))));
    Workers workers(files, settings, action, cache, &run, done.get(), plan.window);
    run_workers(&workers, plan.threads, done.get(), signals.get(), &run);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return run;
}
