/*
 * Tests SharedBlock, a holder of a named shared block. Create and Open give back a holder that
 * tests true only when it maps the block. It reports whether the block already existed and reaches
 * the bytes through As<T>(). Holders of one name see the same bytes. Reset, move and assignment
 * each drop a hold, and the block's backing file goes away only when the last holder lets go. A
 * failed call leaves an empty holder whose As gives null, with the cause in GetLastError.
 */
#include "platform/shared_block.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/home.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

// The shared-memory layer backs a block named N with the file shm-N in the runtime folder, so a
// successful stat means the block still exists.
bool BlockExists(const std::string& name) {
  struct stat st;
  return stat((RuntimeDir() + "/shm-" + name).c_str(), &st) == 0;
}

class SharedBlockTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
};

TEST_F(SharedBlockTest, HoldersShareTheBytesAndTheLastToGoRemovesTheBlock) {
  SharedBlock made = SharedBlock::Create(u"BLOCK", 8, PageAccess::kReadWrite);
  ASSERT_TRUE(made);
  EXPECT_FALSE(made.existed());
  made.As<uint32_t>()[1] = 0x5678;

  // Creating an existing name is not a failure: it maps the existing block and marks the holder as
  // existed.
  SharedBlock again = SharedBlock::Create(u"BLOCK", 8, PageAccess::kReadOnly);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.existed());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  SharedBlock opened = SharedBlock::Open(u"BLOCK", 8);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened.As<const uint32_t>()[1], 0x5678u);

  made.reset();
  again.reset();
  EXPECT_FALSE(made);
  SharedBlock moved = std::move(opened);  // the duty to remove it moves along
  EXPECT_FALSE(opened);
  opened.reset();
  // made and again are gone and opened is empty, yet moved still holds the block, so its file must
  // remain.
  EXPECT_TRUE(BlockExists("BLOCK"));
  moved = SharedBlock();  // assigning over a block lets go of it
  EXPECT_FALSE(BlockExists("BLOCK"));
}

TEST_F(SharedBlockTest, FailuresLeaveItEmptyWithTheCause) {
  SharedBlock small = SharedBlock::Create(u"SMALL", 4, PageAccess::kReadWrite);
  ASSERT_TRUE(small);
  // Each case makes a holder through a call that must fail. Asking 8 bytes of the 4-byte SMALL is
  // refused rather than mapped past its end, and a name with a slash is rejected.
  const struct {
    const char* what;
    SharedBlock (*make)();
    DWORD error;
  } kCases[] = {
      {"no such block", [] { return SharedBlock::Open(u"NONE"); }, ERROR_FILE_NOT_FOUND},
      {"opened past its end", [] { return SharedBlock::Open(u"SMALL", 8); }, ERROR_ACCESS_DENIED},
      {"created past its end",
       [] { return SharedBlock::Create(u"SMALL", 8, PageAccess::kReadOnly); }, ERROR_ACCESS_DENIED},
      {"a bad name", [] { return SharedBlock::Create(u"A/B", 8, PageAccess::kReadWrite); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : kCases) {
    SharedBlock block = c.make();
    EXPECT_FALSE(block) << c.what;
    EXPECT_EQ(block.As<void>(), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  small.reset();
  // Only small held SMALL, so its reset is the last close and the file is removed.
  EXPECT_FALSE(BlockExists("SMALL"));  // the failed holders kept nothing open
}

}  // namespace
}  // namespace kvgps
