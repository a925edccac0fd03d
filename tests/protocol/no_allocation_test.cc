// The per-byte path allocates nothing: a whole capture goes through each
// protocol into a store without a single call of operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/protocol/fix_store.h"
#include "engine/protocol/nmea_protocol.h"
#include "engine/protocol/sirf_protocol.h"
#include "platform/beep.h"
#include "tests/common/test_home.h"
#include "tests/protocol/protocol_test_util.h"
#include "tools/kvgps/capture_reader.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVGPS_COUNT_BY_SANITIZER_HOOK 1
#endif
#endif

#ifdef KVGPS_COUNT_BY_SANITIZER_HOOK
// ThreadSanitizer's runtime defines the global allocation functions itself,
// so they cannot be replaced; its allocation hook sees every call of them,
// and of malloc too.
#include <sanitizer/allocator_interface.h>
#include <time.h>

namespace {
void CountAllocation(const volatile void*, size_t) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
void IgnoreFree(const volatile void*) {}
bool CountingInstalled() {
  // The C library reads the time zone with malloc on the first time
  // conversion of the process, which the per-byte path makes.
  tzset();
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
  return installed;
}
}  // namespace
#else
// Replacing the global allocation functions with malloc and free is what
// the language provides for; GCC cannot see that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {
bool CountingInstalled() { return true; }
}  // namespace
#endif

namespace kvgps {
namespace {

long AllocationsWhileFeeding(GPSProtocol& protocol, const std::string& data) {
  char reply[kReplyBufferMin];
  g_allocations = 0;
  g_counting = true;
  for (char c : data) protocol.PutByte(static_cast<uint8_t>(c), reply, false);
  g_counting = false;
  return g_allocations;
}

TEST(NoAllocation, PerBytePathOfBothProtocols) {
  const std::string dir = testing::TestDataDir();
  if (dir.empty()) GTEST_SKIP() << "no receiver captures (set KVGPS_TESTDATA)";
  std::string nmea, sirf;
  ASSERT_TRUE(ReadCapture(dir + "/receivers/haicom-305N.log", true, &nmea));
  ASSERT_TRUE(ReadCapture(dir + "/receivers/bu303-moving.log", false, &sirf));

  ASSERT_TRUE(CountingInstalled());
  // With the engine's state, so cues and tracking run too; the recording of
  // beeps is the tests' own and allocates, so it is off.
  SetBeepRecording(false);
  FixStoreState state;
  GPSFixStore store(&state);
  // SiRF chipset and initialisation: rate commands and "$PSRF104" replies.
  NMEAProtocol nmea_protocol(kOptionSirfChipset | kOptionInitAllowed);
  nmea_protocol.SetSink(&store);
  nmea_protocol.SetInitPosition(5250000, 1340000, 0);
  EXPECT_EQ(AllocationsWhileFeeding(nmea_protocol, nmea), 0);
  NMEAProtocol any_talker(0, nullptr, NmeaTalkers::kAny);
  any_talker.SetSink(&store);
  EXPECT_EQ(AllocationsWhileFeeding(any_talker, nmea), 0);

  SiRFBinaryProtocol sirf_protocol(0);
  sirf_protocol.SetSink(&store);
  EXPECT_EQ(AllocationsWhileFeeding(sirf_protocol, "\n$GPGGA\r\n\n$GPRMC\r\n" + sirf), 0);
  SetBeepRecording(true);
}

}  // namespace
}  // namespace kvgps
