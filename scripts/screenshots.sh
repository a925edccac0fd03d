#!/usr/bin/env bash
# Draws the README's pictures of the settings applet into docs/screenshots/:
# each page at scale 2, against an engine of a fresh home whose Simulator
# runs in Berlin. No desktop is needed.
#
#   bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
build=${KVGPS_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVGPS_TESTS=OFF -DKVGPS_BENCH=OFF
cmake --build "$build"
bin="$(pwd)/$build/bin"

# A home of its own: the pictures never show this machine's receivers,
# logs or settings, and the run leaves nothing behind.
KVGPS_HOME=$(mktemp -d)
export KVGPS_HOME
shots="$KVGPS_HOME/shots"
"$bin/kvgpseng" GPSPERSISTENT &
trap '"$bin/kvgps" kill >/dev/null 2>&1 || true; rm -rf "$KVGPS_HOME"' EXIT
"$bin/kvgps" select Simulator Berlin
"$bin/kvgps" on
status=0
"$bin/kavrin-gps" --screenshot "$shots" || status=$?
mkdir -p docs/screenshots
cp "$shots"/*-2x.png docs/screenshots/
exit "$status"
