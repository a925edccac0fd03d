#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

namespace kvgps {
namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Code that fails, cleans up and then reports errno must report the failure.
TEST(UniqueFdTest, ClosesWhenItGoesAndLeavesErrnoAlone) {
  int raw = -1;
  {
    UniqueFd fd(OpenNull());
    raw = fd.get();
    ASSERT_TRUE(IsOpen(raw));
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_FALSE(IsOpen(raw));

  UniqueFd failed(-5);  // what a failed open answers holds nothing
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.get(), -1);
}

TEST(UniqueFdTest, OwnershipMovesAndCanBeGivenUp) {
  UniqueFd first(OpenNull());
  const int raw = first.get();
  UniqueFd second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), raw);

  UniqueFd third(OpenNull());
  const int replaced = third.get();
  third = std::move(second);  // lets go of what it held
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_EQ(third.get(), raw);

  EXPECT_EQ(third.release(), raw);
  EXPECT_FALSE(third);
  EXPECT_TRUE(IsOpen(raw));  // released, not closed
  close(raw);
}

TEST(UniqueFdTest, CloseReportsWhatTheCloseSaid) {
  UniqueFd fd(OpenNull());
  close(fd.get());  // closed behind its back: the close that follows fails
  errno = 0;
  EXPECT_FALSE(fd.Close());
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(fd);
  EXPECT_TRUE(fd.Close());  // nothing left to close
}

}  // namespace
}  // namespace kvgps
