#!/usr/bin/env bash
# Builds everything and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
build=${KVGPS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVGPS_TESTS=OFF
cmake --build "$build"
bin="$build/bin"

# Decode a real receiver capture through the protocol layer, one JSON object
# per stored fix.
capture=${1:-../shared/testdata/receivers/haicom-305N.log}
if [ -x "$bin/kvgps" ] && [ -f "$capture" ]; then
  "$bin/kvgps" decode "$capture"
else
  echo "run-main: nothing to run yet (kvgps or the capture $capture is missing)" >&2
  exit 1
fi
