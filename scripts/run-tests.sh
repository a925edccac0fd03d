#!/usr/bin/env bash
# Builds everything twice and runs every test in both builds: with GCC under
# AddressSanitizer and UndefinedBehaviorSanitizer, then with Clang under
# ThreadSanitizer, where the compiler also checks the lock annotations.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
asan=${KVGPS_BUILD_DIR:-build-asan}
tsan=${KVGPS_TSAN_BUILD_DIR:-build-tsan}
# -O1 is what the sanitizers are made for, and line tables are all their
# reports need: both builds compile a fifth faster than at -O2 -g.
opt=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
     -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opt[@]}" \
      -DKVGPS_SANITIZE=ON -DKVGPS_BENCH=OFF -DKVGPS_WERROR=ON
cmake --build "$asan"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir "$asan" --output-on-failure -j"$(nproc)"

CC=clang CXX=clang++ cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${opt[@]}" \
      -DKVGPS_TSAN=ON -DKVGPS_BENCH=OFF -DKVGPS_WERROR=ON
cmake --build "$tsan"
# Every process would otherwise sleep a second on its way out, waiting for
# races at exit; the tests start and end hundreds of engines.
# tests/tsan.supp names what third-party libraries report of themselves.
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0:suppressions=$PWD/tests/tsan.supp} \
  ctest --test-dir "$tsan" --output-on-failure -j"$(nproc)"
