// Counting the program's heap allocations while a piece of code runs.
//
// Include this header in exactly one source file of a test program: it
// replaces the program's global operator new (or, under ThreadSanitizer,
// whose runtime owns that operator, installs the runtime's allocation hook).
#ifndef KVGPS_TESTS_COMMON_ALLOCATION_COUNT_H_
#define KVGPS_TESTS_COMMON_ALLOCATION_COUNT_H_

#include <atomic>
#include <cstdlib>
#include <new>

namespace kvgps::testing::allocation_count {
inline std::atomic<bool> counting{false};
inline std::atomic<long> allocations{0};
}  // namespace kvgps::testing::allocation_count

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

namespace kvgps::testing {
namespace allocation_count {
inline void Count(const volatile void*, size_t) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
inline void IgnoreFree(const volatile void*) {}
}  // namespace allocation_count

// True when allocations can be counted.
inline bool AllocationCountingInstalled() {
  // The C library reads the time zone with malloc on the first time
  // conversion of the process, which the engine's per-byte path makes.
  tzset();
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(
                                    allocation_count::Count, allocation_count::IgnoreFree) != 0;
  return installed;
}
}  // namespace kvgps::testing
#else
// Replacing the global allocation functions with malloc and free is what
// the language provides for; GCC cannot see that the pair matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
  using namespace kvgps::testing::allocation_count;
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace kvgps::testing {
inline bool AllocationCountingInstalled() { return true; }
}  // namespace kvgps::testing
#endif

namespace kvgps::testing {

// The allocations made while `run` runs.
template <typename Run>
long AllocationsDuring(Run run) {
  allocation_count::allocations = 0;
  allocation_count::counting = true;
  run();
  allocation_count::counting = false;
  return allocation_count::allocations;
}

}  // namespace kvgps::testing

#endif  // KVGPS_TESTS_COMMON_ALLOCATION_COUNT_H_
