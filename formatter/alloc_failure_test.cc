// The formatter when allocations fail, one after another in a sweep: each
// run builds the exact text or lets its caller know, and kivfmt then
// writes nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "failing_alloc.h"
#include "formatter/engine.h"
#include "formatter/engine_output.h"
#include "formatter/kivfmt_driver.h"
#include "test_files.h"

namespace {

// Each allocation of the call fails in turn (one per run), until a call
// makes fewer allocations than the sweep reached. `run(n, call)` prepares,
// makes the call through `call` (allocation n failing from there) and
// checks.
template <class Run>
int sweep(Run run) {
  int n = 0;
  for (bool failed = true; failed && n < 20000; ++n) {
    run(n, [&](auto &&call) {
      kiv_test::fail_allocation(n);
      call();
      failed = kiv_test::stop_failing();
    });
  }
  return n;
}

// The CR LF sample, then a run of trailing comments that mode 2 aligns
// apart from mode 1: a mode 2 that fell back to mode 1 would show.
std::string sample() {
  std::ifstream in(std::string(KIV_EXAMPLES_DIR) + "/sample-crlf.kiv", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) +
         "\r\nx = 1 // short\r\nlonger_name = 22 // long\r\n";
}

// Standard output goes nowhere while it lives: kivfmt prints every run.
class Silenced {
 public:
  Silenced() : saved_(dup(1)) {
    fflush(stdout);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~Silenced() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
  }

 private:
  int saved_;
};

using AllocationFailures = kiv_test::FilesTest;

}  // namespace

TEST_F(AllocationFailures, TheEngineBuildsTheExactTextOrTheCountTells) {
  init_env(&env);
  // The engine's records grow by half again: a text of many samples makes
  // them grow several times, each growth an allocation the sweep fails.
  std::string text;
  for (int i = 0; i < 8; ++i) text += sample();
  ASSERT_NE(engine_output(text, 1), engine_output(text, 2));
  const engine_head_reader reader = engine_read_head;
  // Both roads of reading a line's head: from its ends (the engine's),
  // and from its whole token record.
  for (const engine_head_reader road : {reader, engine_head_reader{read_head_from_record}}) {
    engine_read_head = road;
    const char *const road_name = road == reader ? "ends" : "record";
    for (int mode : {1, 2}) {
      const std::string want = engine_output(text, mode);
      int silent_failures = 0;
      const int runs = sweep([&](int n, auto &&call) {
        const int64_t before = dynAllocFailures(&env);
        const std::string got = engine_output(text, mode, call);
        const bool counted = dynAllocFailures(&env) != before;
        if (!counted) ++silent_failures;
        EXPECT_TRUE(counted || got == want)
            << "mode " << mode << ", heads from the " << road_name << ", allocation " << n;
      });
      EXPECT_GT(runs, 10) << "mode " << mode;
      std::printf("mode %d, heads from the %s: %d runs, %d where a failure needed no report\n",
                  mode, road_name, runs, silent_failures);
    }
  }
  engine_read_head = reader;
}

TEST_F(AllocationFailures, KivfmtWritesTheExactTextOrNothing) {
  const std::string text = sample();
  std::string p = file("a.kiv", text);
  char *argv[] = {const_cast<char *>("kivfmt"), p.data(), nullptr};
  {
    Silenced quiet;
    ASSERT_EQ(kivfmt_run(2, argv), 0);
  }
  const std::string want = read(p);
  const int runs = sweep([&](int n, auto &&call) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    int status;
    {
      Silenced quiet;
      call([&] { status = kivfmt_run(2, argv); });
    }
    const std::string now = read(p);
    if (status == 0) {
      EXPECT_TRUE(now == want) << "allocation " << n;
    } else {
      EXPECT_TRUE((status == -2 || status == -3) && now == text)
          << "allocation " << n << ": status " << status;
    }
  });
  EXPECT_GT(runs, 10);
}
