#include "platform/process_watch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "platform/window.h"
#include "tests/common/pty_receiver.h"

namespace kvgps {
namespace {

using testing::WaitUntil;

constexpr int kDeadlineMs = 10000;

// A child that lives until it is killed.
class Child {
 public:
  Child() {
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) pause();
    }
  }
  ~Child() { Kill(); }
  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Runs the loop until `done`, or answers false at the deadline.
bool PumpUntil(const std::function<bool()>& done) {
  return WaitUntil(
      [&] {
        PumpMessages();
        return done();
      },
      kDeadlineMs);
}

TEST(ProcessWatchTest, CallsBackOnceFromTheLoopWhenTheProcessEnds) {
  Child child;
  ASSERT_GT(child.pid(), 0);
  int calls = 0;
  auto watch = ProcessWatch::Start(child.pid(), [&calls] { ++calls; });
  ASSERT_NE(watch, nullptr);
  PumpMessages();
  EXPECT_EQ(calls, 0) << "the process still runs";

  child.Kill();
  ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
  for (int i = 0; i < 5; ++i) PumpMessages();
  EXPECT_EQ(calls, 1);
}

// A cancelled watch never calls back, and a watch may end itself from its
// callback (as the engine frees the slot that owns it).
TEST(ProcessWatchTest, CancelledWatchStaysSilentAndACallbackMayEndItsWatch) {
  Child cancelled_child, child;
  bool cancelled_called = false;
  auto cancelled = ProcessWatch::Start(cancelled_child.pid(), [&] { cancelled_called = true; });
  ASSERT_NE(cancelled, nullptr);
  std::unique_ptr<ProcessWatch> own;
  bool called = false;
  own = ProcessWatch::Start(child.pid(), [&] {
    own.reset();
    called = true;
  });
  ASSERT_NE(own, nullptr);

  cancelled.reset();
  cancelled_child.Kill();
  // Ended after the cancelled one: once its end is seen, so was the other's.
  child.Kill();
  ASSERT_TRUE(PumpUntil([&] { return called; }));
  EXPECT_EQ(own, nullptr);
  EXPECT_FALSE(cancelled_called);
}

TEST(ProcessWatchTest, RefusesProcessesThatAreGoneOrNone) {
  Child child;
  pid_t gone = child.pid();
  child.Kill();
  errno = 0;
  EXPECT_EQ(ProcessWatch::Start(gone, [] {}), nullptr);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(ProcessWatch::Start(0, [] {}), nullptr);
}

}  // namespace
}  // namespace kvgps
