#!/usr/bin/env bash
# kvgps decode against gpsdecode on the same real capture, side by side in
# one run: the capture (header removed) is repeated to about 10 MB, both
# programs write their JSON to /dev/null, and each is timed as the best of
# five alternating runs. Prints input MB/s of both and the ratio.
#
# usage: decode_vs_gpsdecode.sh [BUILD_DIR] [CAPTURE]
#   BUILD_DIR  a Release build with bin/kvgps (default: build-bench)
#   CAPTURE    a file of the receiver captures folder (default: nd-1005.log,
#              whose lines end in CR LF as the receiver sent them)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
capture=${2:-nd-1005.log}
testdata=${KVGPS_TESTDATA:-../shared/testdata}
kvgps="$build/bin/kvgps"
[ -x "$kvgps" ] || { echo "no $kvgps: build the kvgps target first" >&2; exit 1; }
command -v gpsdecode >/dev/null || {
  echo "gpsdecode not found (Debian package gpsd-clients)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -av '^#' "$testdata/receivers/$capture" > "$work/one"
: > "$work/input"
while [ "$(stat -c %s "$work/input")" -lt 10000000 ]; do cat "$work/one" >> "$work/input"; done
bytes=$(stat -c %s "$work/input")

# Seconds (with nanoseconds) that one run of "$@" < input takes.
run_time() {
  local start end
  start=$(date +%s%N)
  "$@" < "$work/input" > /dev/null
  end=$(date +%s%N)
  echo $(( end - start ))
}

best_ours=0
best_peer=0
for _ in 1 2 3 4 5; do
  t=$(run_time "$kvgps" decode -)
  [ "$best_ours" -eq 0 ] || [ "$t" -lt "$best_ours" ] && best_ours=$t
  t=$(run_time gpsdecode)
  [ "$best_peer" -eq 0 ] || [ "$t" -lt "$best_peer" ] && best_peer=$t
done

objects_ours=$("$kvgps" decode - < "$work/input" | wc -l)
objects_peer=$(gpsdecode < "$work/input" | wc -l)
awk -v b="$bytes" -v o="$best_ours" -v p="$best_peer" -v no="$objects_ours" \
    -v np="$objects_peer" -v c="$capture" 'BEGIN {
  printf "input: %s repeated to %.1f MB\n", c, b / 1e6
  printf "kvgps decode: %8.1f MB/s  (%d JSON objects)\n", b / 1e6 / (o / 1e9), no
  printf "gpsdecode:    %8.1f MB/s  (%d JSON objects)\n", b / 1e6 / (p / 1e9), np
  printf "ratio (kvgps / gpsdecode): %.2f\n", p / o
}'
