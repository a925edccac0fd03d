/*
 * Tests the flat shared-memory calls under the SharedBlock layer: CreateFileMappingW,
 * OpenFileMappingW, MapViewOfFile, UnmapViewOfFile and CloseFileMapping. A block lives as an
 * owner-only file in the runtime folder of the current home. It stays while any handle or view in
 * any process uses it, and it is removed on the last close. Tests cover create-or-open reporting,
 * owner and mode checks, size checks against the file's length, and read-only enforcement. Forked
 * children hold or abandon blocks to check liveness across processes, and that what a killed
 * creator left is not reused. Planted files of the wrong mode, length or type are refused or
 * replaced.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/home.h"
#include "tests/common/test_home.h"

namespace kvgps {
namespace {

constexpr uint32_t kMagic = 12345678;

std::string BlockFile(const std::string& name) { return RuntimeDir() + "/shm-" + name; }

// A child process that runs `body`, then tells the parent through a pipe
// and waits to be killed. Answers the child's pid once it has told.
pid_t ForkHolder(void (*body)()) {
  // The pipe makes the parent wait until body has finished in the child.
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    body();
    char ready = 1;
    // _exit keeps the child from running the parent's test machinery or exit handlers.
    if (write(fds[1], &ready, 1) != 1) _exit(1);
    // The child sleeps until killed, so whatever body mapped stays held by a live process.
    for (;;) pause();
  }
  close(fds[1]);
  char ready = 0;
  // read blocks until the child writes, so body has run before the parent goes on.
  EXPECT_EQ(read(fds[0], &ready, 1), 1);
  close(fds[0]);
  return pid;
}

void KillAndWait(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  // Reaping the child makes sure its mappings are released before the test checks the block.
  waitpid(pid, &status, 0);
}

class SharedMemoryTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
};

TEST_F(SharedMemoryTest, CreateThenOpenSharesTheBytesAndReportsAlreadyExisted) {
  FileMapping* engine = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // The second argument asks for a writable view.
  auto* slots = static_cast<uint32_t*>(MapViewOfFile(engine, true));
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots[0], 0u);  // a new block is zero-filled
  slots[0] = kMagic;
  slots[1] = 0x1234;

  // Creating an existing name gives a new handle on the same block and sets ERROR_ALREADY_EXISTS
  // instead of failing.
  FileMapping* client = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadOnly);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* seen = static_cast<const uint32_t*>(MapViewOfFile(client, false));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen[0], kMagic);
  EXPECT_EQ(seen[1], 0x1234u);

  FileMapping* opened = OpenFileMappingW(u"KVGPSHWNDMAP", PageAccess::kReadOnly);
  ASSERT_NE(opened, nullptr);
  // A successful open clears the last error to ERROR_SUCCESS.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_TRUE(CloseFileMapping(opened));

  EXPECT_TRUE(UnmapViewOfFile(seen));
  EXPECT_TRUE(CloseFileMapping(client));
  EXPECT_TRUE(UnmapViewOfFile(slots));
  EXPECT_TRUE(CloseFileMapping(engine));

  // The last close removed it, as with the platform's mapping objects.
  struct stat st;
  // Each view and each handle counted as a hold; only after all four are released is the backing
  // file gone.
  EXPECT_NE(stat(BlockFile("KVGPSHWNDMAP").c_str(), &st), 0);
  EXPECT_EQ(OpenFileMappingW(u"KVGPSHWNDMAP", PageAccess::kReadOnly), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(SharedMemoryTest, BlockIsPrivateToItsOwnerAndHome) {
  FileMapping* block = CreateFileMappingW(u"4097", 312, PageAccess::kReadWrite);
  ASSERT_NE(block, nullptr);
  struct stat st;
  ASSERT_EQ(stat(BlockFile("4097").c_str(), &st), 0);
  // The file is readable and writable by its owner only, owned by the effective user, and sized to
  // the requested 312 bytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(st.st_size, 312);

  {
    // A second TestHome changes the runtime folder, so the same name resolves to another file.
    testing::TestHome other;  // another home does not see it
    EXPECT_EQ(OpenFileMappingW(u"4097", PageAccess::kReadOnly), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_TRUE(CloseFileMapping(block));
}

TEST_F(SharedMemoryTest, RefusesBadArguments) {
  EXPECT_EQ(CreateFileMappingW(u"", 8, PageAccess::kReadWrite), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(u"../etc", 8, PageAccess::kReadWrite), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A zero-byte block is refused as well.
  EXPECT_EQ(CreateFileMappingW(u"KVGPSHWNDMAP", 0, PageAccess::kReadWrite), nullptr);
  EXPECT_EQ(MapViewOfFile(nullptr, false), nullptr);
  // An address that is not a mapped view is rejected.
  EXPECT_FALSE(UnmapViewOfFile(&home_));
  EXPECT_FALSE(CloseFileMapping(nullptr));
}

TEST_F(SharedMemoryTest, ExistingBlockOfTheWrongSizeIsNeverMappedPastItsEnd) {
  FileMapping* small = CreateFileMappingW(u"KVGPSHWNDMAPSTRING", 8, PageAccess::kReadWrite);
  ASSERT_NE(small, nullptr);
  // The handle asks 520 bytes of an 8-byte block. The handle is granted, but the size is not
  // checked until a view is mapped.
  FileMapping* big = CreateFileMappingW(u"KVGPSHWNDMAPSTRING", 520, PageAccess::kReadOnly);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // With no length given, the view spans the handle's 520 bytes, past the file's 8, so it is
  // refused rather than risk a fault.
  EXPECT_EQ(MapViewOfFile(big, false), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // An explicit length of 8 fits the file and maps.
  void* fits = MapViewOfFile(big, false, 8);
  EXPECT_NE(fits, nullptr);
  EXPECT_TRUE(UnmapViewOfFile(fits));
  CloseFileMapping(big);
  CloseFileMapping(small);
}

TEST_F(SharedMemoryTest, ReadOnlyViewFaultsOnWrite) {
  FileMapping* writer = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
  FileMapping* reader = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadOnly);
  ASSERT_NE(reader, nullptr);
  // A read-only handle cannot give a writable view.
  EXPECT_EQ(MapViewOfFile(reader, true), nullptr);  // not through a read-only handle
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  auto* view = static_cast<volatile uint32_t*>(MapViewOfFile(writer, false));
  ASSERT_NE(view, nullptr);

  // The child inherits the read-only view, so the write in the child is the one that must fault.
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGSEGV, SIG_DFL);  // not the sanitizer's report
    view[0] = kMagic;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  // The faulting write never reached the shared bytes.
  EXPECT_EQ(view[0], 0u);
  UnmapViewOfFile(const_cast<uint32_t*>(view));
  CloseFileMapping(reader);
  CloseFileMapping(writer);
}

TEST_F(SharedMemoryTest, ViewKeepsTheBlockAliveAfterItsHandleIsClosed) {
  FileMapping* engine = CreateFileMappingW(u"258", 312, PageAccess::kReadWrite);
  auto* bytes = static_cast<char*>(MapViewOfFile(engine, true));
  ASSERT_NE(bytes, nullptr);
  // Closing the handle while its view is mapped leaves the block alive for the view and for new
  // opens.
  CloseFileMapping(engine);
  strcpy(bytes, "fix");

  FileMapping* client = OpenFileMappingW(u"258", PageAccess::kReadOnly);
  ASSERT_NE(client, nullptr);
  auto* seen = static_cast<const char*>(MapViewOfFile(client, false));
  EXPECT_STREQ(seen, "fix");
  UnmapViewOfFile(seen);
  CloseFileMapping(client);

  UnmapViewOfFile(bytes);
  // The last view is gone and the handle was closed earlier, so the block has been removed.
  EXPECT_EQ(OpenFileMappingW(u"258", PageAccess::kReadOnly), nullptr);
}

TEST_F(SharedMemoryTest, BlockLivesWhileAnotherProcessHoldsIt) {
  static const char* const kName = "KVGPSHWNDMAP";
  pid_t holder = ForkHolder([] {
    FileMapping* m = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
    auto* slots = static_cast<uint32_t*>(MapViewOfFile(m, true));
    if (!slots) _exit(1);
    slots[0] = kMagic;
  });
  // The holder child created the block, so this create finds it and reads the child's value.
  FileMapping* client = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadOnly);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* slots = static_cast<const uint32_t*>(MapViewOfFile(client, false));
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots[0], kMagic);
  UnmapViewOfFile(slots);
  CloseFileMapping(client);

  // The client's close must not remove what the holder still uses.
  struct stat st;
  // The child still holds the block, so it must exist after the client's close; killing the child
  // afterwards releases it.
  EXPECT_EQ(stat(BlockFile(kName).c_str(), &st), 0);
  KillAndWait(holder);
}

TEST_F(SharedMemoryTest, KilledCreatorLeavesNothingThatFoolsTheNextOne) {
  pid_t engine = ForkHolder([] {
    FileMapping* m = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
    auto* slots = static_cast<uint32_t*>(MapViewOfFile(m, true));
    if (!slots) _exit(1);
    slots[0] = kMagic;  // and never the end-of-run mark: it dies by SIGKILL
    slots[1] = 77;
  });
  // The engine dies holding the block without closing it.
  KillAndWait(engine);

  // A client does not find the dead engine's block...
  EXPECT_EQ(OpenFileMappingW(u"KVGPSHWNDMAP", PageAccess::kReadOnly), nullptr);
  // A block left only by a dead process is treated as absent, not opened.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A second child creates the name and also dies by SIGKILL.
  pid_t again = ForkHolder([] {
    FileMapping* m = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
    if (!m) _exit(1);
  });
  KillAndWait(again);
  // ...and neither a client that creates to look, nor the next engine.
  FileMapping* next = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
  ASSERT_NE(next, nullptr);
  // ERROR_SUCCESS and zeroed slots show the block was made anew, not inherited from either dead
  // child.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* slots = static_cast<const uint32_t*>(MapViewOfFile(next, false));
  ASSERT_NE(slots, nullptr);
  EXPECT_EQ(slots[0], 0u);
  EXPECT_EQ(slots[1], 0u);
  UnmapViewOfFile(slots);
  CloseFileMapping(next);
}

TEST_F(SharedMemoryTest, PlantedFilesAreRefusedOrReplaced) {
  std::string path = BlockFile("KVGPSHWNDMAP");
  // Readable by others: refused, whoever owns it.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  // fchmod sets exactly 0644, whatever umask did to the open.
  fchmod(fd, 0644);
  ASSERT_EQ(ftruncate(fd, 8), 0);
  // A block file readable by others is refused for both create and open.
  EXPECT_EQ(CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenFileMappingW(u"KVGPSHWNDMAP", PageAccess::kReadOnly), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Private but held by nobody, and too short: a leftover, replaced anew.
  fchmod(fd, 0600);
  // The planted file is private but held by nobody, and its 3 bytes are short of the 8 asked.
  ASSERT_EQ(ftruncate(fd, 3), 0);
  close(fd);
  FileMapping* m = CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite);
  ASSERT_NE(m, nullptr);
  // ERROR_SUCCESS shows the leftover was replaced rather than reported as existing.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  void* view = MapViewOfFile(m, true);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
  CloseFileMapping(m);

  // A fifo under the name neither hangs nor is taken for a block.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // The fifo is refused with ERROR_ACCESS_DENIED and the create returns; the fifo is neither
  // opened as a block nor waited on.
  EXPECT_EQ(CreateFileMappingW(u"KVGPSHWNDMAP", 8, PageAccess::kReadWrite), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  unlink(path.c_str());
}

}  // namespace
}  // namespace kvgps
