#!/usr/bin/env bash
# Builds everything and runs the main job: the engine with the simulated
# receiver, and a live view of its fixes until Ctrl-C.
#
#   bash scripts/run-main.sh [CITY]      (default Berlin; 'kvgps ports 0' lists them)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
build=${KVGPS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVGPS_TESTS=OFF -DKVGPS_BENCH=OFF
cmake --build "$build"
bin="$(pwd)/$build/bin"
city=${1:-Berlin}

# A persistent engine keeps the receiver running between the commands
# below; it is told to quit when the view ends.
"$bin/kvgpseng" GPSPERSISTENT &
trap '"$bin/kvgps" kill >/dev/null 2>&1 || true' EXIT
# A receiver left running by an earlier run is switched off first: a new
# selection takes effect when the receiver starts.
"$bin/kvgps" off >/dev/null
"$bin/kvgps" select Simulator "$city"
"$bin/kvgps" on
echo "Simulated receiver at $city; Ctrl-C ends the view and the engine."
"$bin/kvgps" watch
