#include "platform/named_mutex.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/home.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr char16_t kEngine[] = u"KVGPSSINGLEINSTANCEMUTEX";

// A child that runs `body`, reports its result (0 or 1) through a pipe and
// then waits to be killed, keeping whatever it holds.
class Holder {
 public:
  explicit Holder(bool (*body)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      char result = body() ? 1 : 0;
      if (write(fds[1], &result, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(fds[1]);
    EXPECT_EQ(read(fds[0], &result_, 1), 1);
    close(fds[0]);
  }
  ~Holder() { Kill(); }

  bool result() const { return result_ == 1; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  char result_ = 0;
};

// A test home whose runtime directory (the lock files) goes with it.
struct Home {
  ~Home() { std::filesystem::remove_all(RuntimeDir()); }
  testing::TestHome home;
};

class NamedMutexTest : public ::testing::Test {
 protected:
  Home home_;
};

TEST_F(NamedMutexTest, SecondInstanceLearnsItExistsUntilTheFirstIsKilled) {
  Holder engine([] { return CreateMutexW(kEngine) != nullptr && GetLastError() == ERROR_SUCCESS; });
  ASSERT_TRUE(engine.result());

  NamedMutex* second = CreateMutexW(kEngine);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(CloseMutex(second));

  // Other names and other homes are separate.
  NamedMutex* applet = CreateMutexW(u"KVGPSCPLAPPLETSINGLEINSTANCEMUTEX");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseMutex(applet);
  {
    Home other;
    NamedMutex* elsewhere = CreateMutexW(kEngine);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseMutex(elsewhere);
  }

  engine.Kill();
  NamedMutex* next = CreateMutexW(kEngine);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseMutex(next);
}

TEST_F(NamedMutexTest, ExistsWhileAnyHandleIsOpenInThisProcessToo) {
  NamedMutex* first = CreateMutexW(kEngine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  NamedMutex* second = CreateMutexW(kEngine);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseMutex(first);
  // The second handle still keeps it in existence.
  NamedMutex* third = CreateMutexW(kEngine);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseMutex(second);
  CloseMutex(third);
  NamedMutex* fresh = CreateMutexW(kEngine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseMutex(fresh);
}

TEST_F(NamedMutexTest, OwnershipExcludesOthersAndDiesWithItsOwner) {
  Holder owner([] {
    NamedMutex* m = CreateMutexW(kEngine);
    return m && LockMutex(m, true);
  });
  ASSERT_TRUE(owner.result());

  NamedMutex* mine = CreateMutexW(kEngine);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(LockMutex(mine, false));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  owner.Kill();
  ASSERT_TRUE(LockMutex(mine, false));

  // Another handle, even in the same thread, waits for the owner.
  NamedMutex* again = CreateMutexW(kEngine);
  EXPECT_FALSE(LockMutex(again, false));
  EXPECT_TRUE(UnlockMutex(mine));
  EXPECT_TRUE(LockMutex(again, false));
  CloseMutex(again);
  CloseMutex(mine);
}

// A bounded wait gives up while a stuck owner holds on, and takes the
// mutex once the owner lets go while it waits.
TEST_F(NamedMutexTest, BoundedWaitGivesUpOnAStuckOwnerAndTakesAFreedOne) {
  Holder stuck([] {
    NamedMutex* m = CreateMutexW(kEngine);
    return m && LockMutex(m, true);
  });
  ASSERT_TRUE(stuck.result());
  NamedMutex* mine = CreateMutexW(kEngine);
  ASSERT_NE(mine, nullptr);
  EXPECT_FALSE(LockMutexWithin(mine, 50));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

  std::thread release([&stuck] {
    usleep(100 * 1000);
    stuck.Kill();
  });
  EXPECT_TRUE(LockMutexWithin(mine, 60000)) << "taken once the owner is gone";
  release.join();
  EXPECT_TRUE(UnlockMutex(mine));
  CloseMutex(mine);
  EXPECT_FALSE(LockMutexWithin(nullptr, 10));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(NamedMutexTest, RefusesBadNames) {
  EXPECT_EQ(CreateMutexW(u""), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateMutexW(u"../escape"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CloseMutex(nullptr));
  EXPECT_FALSE(LockMutex(nullptr, false));
}

}  // namespace
}  // namespace kvgps
