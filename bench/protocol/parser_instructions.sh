#!/usr/bin/env bash
# Instructions per input byte of the parsers alone, counted by callgrind
# over FeedCapture only (loading the capture is not counted). Repeatable,
# unlike timings on a shared machine.
#
# usage: parser_instructions.sh [BUILD_DIR]   (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
feed="$build/bin/protocol_feed"
[ -x "$feed" ] || { echo "no $feed: build the protocol_feed target first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {  # label, protocol_feed arguments...
  local label=$1; shift
  local bytes
  bytes=$(valgrind --tool=callgrind --callgrind-out-file="$work/out" \
          --toggle-collect='kvgps::FeedCapture*' "$feed" "$@" 2>/dev/null | awk '{print $2}')
  local ir
  ir=$(callgrind_annotate "$work/out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  awk -v l="$label" -v i="$ir" -v b="$bytes" \
      'BEGIN { printf "%-28s %6.1f instructions/byte (%d bytes)\n", l, i / b, b }'
}
count "NMEA haicom-305N" haicom-305N.log 20
count "NMEA telit-he910" telit-he910.log 5
count "NMEA nd-1005" nd-1005.log 50
count "SiRF bu303-moving" --sirf bu303-moving.log 50
count "SiRF ublox-sirf1" --sirf ublox-sirf1.log 50
