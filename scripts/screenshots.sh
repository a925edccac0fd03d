#!/usr/bin/env bash
# Draws the README's pictures of the settings applet into docs/screenshots/:
# each page at scale 2 and the Log page's information dialog, against an
# engine of a fresh home whose Simulator runs in Berlin. No desktop is needed.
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
# Three logs, the chosen one titled ("Trip to the coast"); one
# locale, so that their dates read the same on every machine.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
logs="$KVGPS_HOME/fs/My Documents/GPS Log"
mkdir -p "$logs"
for name in GPS20260611071502-1834.pgl \
    GPS20260612093000-5410-5472697020746f2074686520636f617374.pgl \
    GPS20260613174512-95.pgl; do
  head -c 90000 /dev/zero | tr '\0' 'x' > "$logs/$name"
done
"$bin/kvgpseng" GPSPERSISTENT &
trap '"$bin/kvgps" kill >/dev/null 2>&1 || true; rm -rf "$KVGPS_HOME"' EXIT
"$bin/kvgps" select Simulator Berlin
"$bin/kvgps" on
"$bin/kvgps-reg" add "HKLM\SOFTWARE\Kavrin\GPS Engine" /v LogFile /t REG_SZ \
    /d GPS20260612093000-5410-5472697020746f2074686520636f617374.pgl >/dev/null
status=0
"$bin/kavrin-gps" --screenshot "$shots" || status=$?
mkdir -p docs/screenshots
cp "$shots"/*-2x.png docs/screenshots/

# The Status page's normal layout belongs to a receiver that reports its
# sky: a real SiRF capture, fed through the driver model over and over
# while the pages are drawn.
capture=${KVGPS_TESTDATA:-$(pwd)/../shared/testdata}/receivers/bu303-moving.log
if [ -f "$capture" ]; then
  # A new selection takes effect when the receiver starts.
  "$bin/kvgps" off >/dev/null
  "$bin/kvgps" select "SiRF Driver" >/dev/null
  "$bin/kvgps" on >/dev/null
  (while "$bin/kvgps" feed --interval 300 "$capture"; do :; done) >/dev/null 2>&1 &
  feeder=$!
  "$bin/kavrin-gps" --screenshot "$shots/receiver" || status=$?
  kill "$feeder" 2>/dev/null || true
  wait "$feeder" 2>/dev/null || true
  cp "$shots/receiver/status-2x.png" docs/screenshots/status-receiver-2x.png
else
  echo "screenshots: $capture is missing; the Status page of a receiver is not drawn" >&2
fi
exit "$status"
