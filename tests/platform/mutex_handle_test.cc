/*
 * Checks MutexHandle and MutexHold over a named mutex. The name exists while any handle to it is
 * open, and moving a handle hands that over and leaves the source empty. A MutexHold locks for its
 * scope, and one with a timeout of 0 on another handle fails at once with ERROR_TIMEOUT.
 */
#include "platform/mutex_handle.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/home.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr char16_t kName[] = u"KVGPSSTRINGANSWERMUTEX";

class MutexHandleTest : public ::testing::Test {
 protected:
  // Removes RuntimeDir after each test so nothing made under it carries over to the next.
  ~MutexHandleTest() override { std::filesystem::remove_all(RuntimeDir()); }
  testing::TestHome home_;
};

// Whether a handle of its own can take the mutex at once.
bool FreeForOthers() {
  // Uses a separate raw handle, so the answer does not depend on the handles the test holds.
  NamedMutex* other = CreateMutexW(kName);
  const bool free = LockMutex(other, false);
  CloseMutex(other);
  return free;
}

TEST_F(MutexHandleTest, NameLivesAsLongAsTheHandle) {
  MutexHandle first = MutexHandle::Create(kName);
  ASSERT_TRUE(first);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  MutexHandle moved = std::move(first);
  EXPECT_FALSE(first);
  first.reset();  // empty: closes nothing
  EXPECT_TRUE(MutexHandle::Create(kName));
  // ERROR_ALREADY_EXISTS shows that the moved handle still keeps the name alive.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  moved.reset();
  EXPECT_TRUE(MutexHandle::Create(kName));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(MutexHandleTest, HoldKeepsOthersOutForItsScopeOnly) {
  MutexHandle handle = MutexHandle::Create(kName);
  MutexHandle late = MutexHandle::Create(kName);
  {
    MutexHold hold(handle);
    ASSERT_TRUE(hold);
    EXPECT_FALSE(FreeForOthers());
    MutexHold waited(late, 0);
    EXPECT_FALSE(waited);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  }
  EXPECT_TRUE(FreeForOthers());
  MutexHold taken(late, 0);
  EXPECT_TRUE(taken);

  // A hold on an empty handle is false.
  MutexHold none{MutexHandle()};
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace kvgps
