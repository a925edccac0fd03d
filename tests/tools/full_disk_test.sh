#!/usr/bin/env bash
# A home on a full disk: what cannot be stored is reported as failed, with
# the disk named as the cause, and nothing already stored is lost. Needs a
# small tmpfs of its own (root); skips otherwise.
#
# usage: full_disk_test.sh BIN_DIR
set -u

bin=${1:?usage: full_disk_test.sh BIN_DIR}
kvgps="$bin/kvgps"
reg="$bin/kvgps-reg"
work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-full-XXXXXX")
disk="$work/disk"
mkdir -p "$disk" "$work/sysfs"
mkdir -m 700 "$work/run"
if ! mount -t tmpfs -o size=4m tmpfs "$disk" 2>/dev/null; then
  rm -rf "$work"
  echo "SKIP: cannot mount a small file system here (needs root)"
  exit 0
fi
export KVGPS_HOME="$disk/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"
export XDG_RUNTIME_DIR="$work/run"  # the engine's sockets and blocks stay off the full disk
engine_pid=
cleanup() {
  "$kvgps" kill >/dev/null 2>&1
  [ -n "$engine_pid" ] && kill -KILL "$engine_pid" 2>/dev/null
  umount "$disk"
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
fill() { dd if=/dev/zero of="$disk/filler" bs=4k >/dev/null 2>&1; }
full_said() { [[ $1 == *"disk holding $KVGPS_HOME is full"* ]]; }

# A fresh home on a full disk: refused with the cause, and no empty
# registry left behind to pass for one.
mkdir -p "$KVGPS_HOME"
fill
err=$("$reg" add 'HKLM\Software\Test' /v A /t REG_SZ /d hello 2>&1) && fail "add on a full disk succeeded"
full_said "$err" || fail "add on a full disk: $err"
[ -e "$KVGPS_HOME/registry.sqlite3" ] && fail "a full disk left a registry file: $(ls -l "$KVGPS_HOME")"
rm -f "$disk/filler"

# A home with settings stored, then the disk fills under a running engine.
# The lasting engine comes first: a client alone would start one on demand,
# and one still on its way out holds the instance mutex, so a lasting engine
# started then would bow out.
"$bin/kvgpseng" GPSPERSISTENT &
engine_pid=$!
for _ in $(seq 100); do "$kvgps" status >/dev/null 2>&1 && break; sleep 0.1; done
"$kvgps" sound on >/dev/null || fail "sound on with room"
# A receiver that can record, for a recording the full disk refuses.
"$kvgps" select "NMEA 0183v2 Driver" "Ext Driver" >/dev/null && "$kvgps" on >/dev/null ||
  fail "the driver receiver did not start with room"
fill
# The registry's log may still hold room for a few writes after the disk
# fills, depending on when it was last reset: those are stored and reported
# as stored. Switch until the disk refuses, then it refuses every change.
stored=1
for _ in $(seq 200); do
  want=$((1 - stored))
  words=(off on)
  err=$("$kvgps" sound "${words[$want]}" 2>&1 >/dev/null)
  rc=$?
  [ "$rc" -ne 0 ] && break
  stored=$want
done
[ "$rc" -eq 1 ] || fail "kvgps sound on a full disk: exit $rc"
full_said "$err" || fail "kvgps sound on a full disk said: $err"
err=$("$kvgps" sleep off 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 1 ] || fail "kvgps sleep off on a full disk: exit $rc"
full_said "$err" || fail "kvgps sleep off on a full disk said: $err"
# A choice of receiver is the engine's to store: it refuses one it cannot.
err=$("$kvgps" select Simulator Paris 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 1 ] || fail "select on a full disk: exit $rc"
full_said "$err" || fail "select on a full disk said: $err"

# A recording cannot start: the disk is named, not the receiver.
err=$("$kvgps" record start 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 1 ] || fail "record start on a full disk: exit $rc"
[[ $err == *"disk holding $KVGPS_HOME/fs"* && $err == *"is full"* ]] ||
  fail "record start on a full disk said: $err"

# Room again: what was stored before is all there, and the same command
# now stores.
rm -f "$disk/filler"
out=$("$reg" query 'HKLM\SOFTWARE\Kavrin\GPS Engine' /v SoundMode 2>&1)
[[ $out =~ SoundMode\ +REG_DWORD\ +0x$stored ]] || fail "what was stored before is lost: $out"
words=(off on)
"$kvgps" sound "${words[$((1 - stored))]}" >/dev/null || fail "sound switched once there is room"
out=$("$reg" query 'HKLM\SOFTWARE\Kavrin\GPS Engine' /v SoundMode 2>&1)
[[ $out =~ SoundMode\ +REG_DWORD\ +0x$((1 - stored)) ]] ||
  fail "sound not stored once there is room: $out"

# The engine's own runtime folder on the full disk: no engine can be had,
# the user is told why, and no engine is left behind.
"$kvgps" kill >/dev/null 2>&1
wait "$engine_pid" 2>/dev/null
engine_pid=
unset XDG_RUNTIME_DIR
fill
err=$("$kvgps" sound on 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 3 ] || fail "sound on with the runtime folder on a full disk: exit $rc"
[[ $err == *"disk holding $KVGPS_HOME/run is full"* ]] ||
  fail "sound on with the runtime folder on a full disk said: $err"
"$kvgps" status >/dev/null 2>&1
[ $? -eq 3 ] || fail "an engine was left running on the full disk"
rm -f "$disk/filler"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all full-disk checks passed"
