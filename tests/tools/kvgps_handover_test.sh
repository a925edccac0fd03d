#!/usr/bin/env bash
# Back-to-back commands with no persistent engine, on a busy machine: each
# command starts an engine that ends with it, so the next one often meets
# an engine on its way out. None may fail for that.
#
# usage: kvgps_handover_test.sh BIN_DIR [COMMANDS]   (default 300 commands)
set -u

bin=${1:?usage: kvgps_handover_test.sh BIN_DIR [COMMANDS]}
count=${2:-300}
kvgps="$bin/kvgps"
work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-handover-XXXXXX")
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"
mkdir -p "$KVGPS_SYSFS_ROOT"

busy=()
cleanup() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
  "$kvgps" kill >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# Other work on the machine: as many spinning loops as there are cores.
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done

failures=0
for i in $(seq "$count"); do
  case $((i % 3)) in
    0) args=(sound on) ;;
    1) args=(sound off) ;;
    2) args=(sleep off) ;;
  esac
  if ! err=$("$kvgps" "${args[@]}" 2>&1 >/dev/null); then
    echo "FAIL: command $i (kvgps ${args[*]}): $err" >&2
    failures=$((failures + 1))
  fi
done
kill "${busy[@]}" 2>/dev/null
busy=()

if [ "$failures" -ne 0 ]; then
  echo "$failures of $count commands failed" >&2
  exit 1
fi
echo "all $count commands succeeded"
