#!/usr/bin/env bash
# kvgps driven the way a user's shell script drives it: a fresh home, no
# serial ports, the simulator as the receiver.
#
# usage: kvgps_cli_test.sh BIN_DIR [TESTDATA]
#   BIN_DIR    the folder holding kvgps, kvgps-reg and kvgpseng
#   TESTDATA   the folder of receiver captures (receivers/*.log); the checks
#              that need one are left out without it
#
# Prints every failed check and exits non-zero when there was one. Whatever
# happens, no engine outlives the script.
set -u

bin=${1:?usage: kvgps_cli_test.sh BIN_DIR [TESTDATA]}
testdata=${2:-}
kvgps="$bin/kvgps"
work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-cli-XXXXXX")
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"  # empty: the host's serial ports stay out
export XDG_RUNTIME_DIR="$work/run"     # the engine's sockets go with the home
mkdir -p "$KVGPS_SYSFS_ROOT" && mkdir -m 700 "$XDG_RUNTIME_DIR"

engine_pid=
watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill -KILL "$watch_pid" 2>/dev/null
  "$kvgps" kill >/dev/null 2>&1
  [ -n "$engine_pid" ] && kill -KILL "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# run ARGS...: runs kvgps; sets rc, out (stdout) and err (stderr).
run() {
  out=$("$kvgps" "$@" 2>"$work/stderr")
  rc=$?
  err=$(<"$work/stderr")
}
expect_rc() {
  [ "$rc" -eq "$1" ] || fail "$2: exit $rc, expected $1; stdout: $out; stderr: $err"
}
expect_out() {
  [[ $out =~ $1 ]] || fail "$2: stdout does not match /$1/: $out"
}
expect_err() {
  [[ $err =~ $1 ]] || fail "$2: stderr does not match /$1/: $err"
}

# Waits until `kvgps status` exits with $1 (0 engine up, 3 none); false
# after 10 s.
await_status() {
  for _ in $(seq 100); do
    "$kvgps" status >/dev/null 2>&1
    [ $? -eq "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# near JSON_LINE LAT LON: the fix's position lies within 0.1 degree of
# LAT/LON (1/100000 degree).
near() {
  [[ $1 =~ \"lat\":(-?[0-9]+),\"lon\":(-?[0-9]+) ]] || return 1
  local dlat=$((BASH_REMATCH[1] - $2)) dlon=$((BASH_REMATCH[2] - $3))
  [ "${dlat#-}" -le 10000 ] && [ "${dlon#-}" -le 10000 ]
}

commands="status watch on off models ports select sleep sound position record play stop-play
          feed settings share kill decode"

# --- help, and usage errors, which never reach for an engine ----------------
run --help
expect_rc 0 "kvgps --help"
listing=$out
for c in $commands; do
  [[ $listing =~ (^|$'\n')"  $c " ]] || fail "kvgps --help does not list $c"
  run "$c" --help
  expect_rc 0 "kvgps $c --help"
  expect_out "^usage: kvgps $c" "kvgps $c --help"
done

for h in -h --help; do
  run $h
  expect_rc 0 "kvgps $h"
  expect_out "^usage: kvgps COMMAND" "kvgps $h"
done
run --version
expect_rc 0 "kvgps --version"
expect_out "^kvgps [0-9.]+, GPS engine build [0-9]+$" "kvgps --version"
run stauts
expect_rc 2 "a mistyped command"
expect_err "Did you mean 'kvgps status'\?" "a mistyped command"
run frobnicate
expect_rc 2 "an unknown command"
[[ $err == *"Did you mean"* ]] && fail "a far-off word is taken for a slip: $err"

# The engine program's own options start no engine.
for args in --help --bogus -x; do
  out=$("$bin/kvgpseng" "$args" 2>"$work/stderr")
  rc=$?
  err=$(<"$work/stderr")
  if [ "$args" = --help ]; then
    expect_rc 0 "kvgpseng $args"
    expect_out "^usage: kvgpseng" "kvgpseng $args"
  else
    expect_rc 2 "kvgpseng $args"
    expect_err "unknown option '$args'"$'\n'"usage: kvgpseng" "kvgpseng $args"
  fi
done
await_status 3 || fail "kvgpseng --help or an unknown option started an engine"

while read -r args; do
  # shellcheck disable=SC2086  # the cases are split into words on purpose
  run $args
  expect_rc 2 "kvgps $args"
done <<'EOF'

bogus
status now
watch --count 0
watch --interval
watch --tty
on please
settings now
sleep
sound maybe
position 91 0
position 0 east
share
share bogus
share ports 9
share desktop --port 0
share desktop --socket relative.sock
position 10
record
record pause
record stop now
play
feed one two
feed --interval
select
select 0 Berlin extra
ports
kill now
EOF

# A fresh home has no receiver chosen: 'on' starts nothing and says how to
# choose, and 'status' shows that nothing is.
run status
expect_rc 3 "status before any engine"
expect_out "engine: not running" "status before any engine"
expect_out "model: none selected \('kvgps select' chooses one\)" "status before any engine"
expect_err "no engine running" "status before any engine"
run on
expect_rc 1 "on with nothing selected"
expect_err "no receiver is selected; choose one with 'kvgps select" "on with nothing selected"
await_status 3 || fail "'on' with nothing selected left an engine running"
run kill
expect_rc 3 "kill without an engine"
expect_err "no engine running" "kill without an engine"

# --- a transient engine per command: what it keeps between engines ---------
run models
expect_rc 0 "models"
expect_out "^ 0  Simulator"$'\n'" 1  " "models"
# The engine that command started had no other client; it ended with it.
await_status 3 || fail "the engine started by 'models' is still running"

# An engine stores its receiver when it ends: the first model, on a serial
# port this machine does not have.
run on
expect_rc 1 "on with the default serial receiver and no ports"
expect_err 'could not start the receiver "Kavrin Navigator GPS" on "COM1:": COM1: is no serial port' \
  "on without ports"
await_status 3 || fail "a failed 'on' left the engine it started running"

# A serial port that cannot be opened is named with the system's reason.
mkdir -p "$work/dev"
"$bin/kvgps-reg" add 'HKLM\Drivers\Active\Cli7' /v Name /t REG_SZ /d COM7: >/dev/null
"$bin/kvgps-reg" add 'HKLM\Drivers\Active\Cli7' /v DevicePath /t REG_SZ \
  /d "$work/dev/ttyUSB7" >/dev/null
run select "NMEA 0183v2 4800" COM7:
expect_rc 0 "select of a serial port"
run on
expect_rc 1 "on with a port that cannot be opened"
expect_err "\"COM7:\": $work/dev/ttyUSB7: No such file or directory" "on with a missing device"
await_status 3 || fail "a failed 'on' left the engine it started running"
"$bin/kvgps-reg" delete 'HKLM\Drivers\Active\Cli7' /f >/dev/null
run ports 1
expect_rc 0 "ports of a serial model without ports"
[ -z "$out" ] || fail "ports 1 lists ports of an empty device tree: $out"
expect_err "has no ports" "ports 1"

run ports 0
expect_rc 0 "ports 0"
berlin_line=$(grep -E '^ *[0-9]+  Berlin$' <<<"$out")
[ -n "$berlin_line" ] || fail "ports 0 does not list Berlin: $out"
run ports Simulator
expect_rc 0 "ports Simulator"
grep -qxF "$berlin_line" <<<"$out" || fail "ports Simulator differs from ports 0"
run ports 9999
expect_rc 2 "ports of an unknown model index"
expect_err "no receiver model" "ports 9999"
run ports "No Such Receiver"
expect_rc 2 "ports of an unknown model name"
run ports "Simulatr"
expect_rc 2 "ports of a mistyped model name"
expect_err 'no receiver model "Simulatr"; the nearest are "Simulator", ' "a mistyped model name"

# Names match without regard to case; a model with one port needs no PORT.
run select "nmea 0183v2 driver"
expect_rc 0 "select of a model with a single port"
expect_out "selected NMEA 0183v2 Driver, Ext Driver" "select of a model with a single port"
[[ $err == *"keeps its old choice"* ]] && fail "select without an engine warns: $err"
run select simulator
expect_rc 2 "select of a model with many ports and no PORT"
expect_err '"Simulator" has [0-9]+ ports' "select of a model with many ports and no PORT"

run select 0 Atlantis
expect_rc 2 "select of an unknown city"
run select 0 berlin
expect_rc 0 "select 0 berlin"
expect_out "selected Simulator, Berlin" "select 0 berlin"
run on
expect_rc 0 "on"
expect_out "receiver on \(Simulator, Berlin\)" "on"
# The engine 'on' started outlives the command, and its receiver stays on.
run status
expect_out "engine: running"$'\n'"receiver: on" "status after on"
run kill
expect_rc 0 "kill after on"

# Without an engine a selection has nothing to wait for: the next engine
# starts the receiver with it, and 'on' says so.
await_status 3 || fail "the engine killed after on is still running"
run select 0 Berlin
[[ $err == *"keeps its old choice"* ]] && fail "select without an engine warns: $err"
run on
expect_rc 0 "on after a select without an engine"
expect_out "^receiver on \(Simulator, Berlin\)$" "on after a select without an engine"
run kill
expect_rc 0 "kill after the second on"

# A new engine starts the receiver it was left with.
run watch --json --count 2 --interval 200
expect_rc 0 "watch --json --count 2"
[ "$(wc -l <<<"$out")" -eq 2 ] || fail "watch --count 2 printed: $out"
while read -r line; do
  near "$line" 5250000 1341667 || fail "watch: a fix far from Berlin: $line"
  [[ $line =~ \"changedFlags\":[1-9] ]] || fail "watch: an unchanged fix: $line"
done <<<"$out"

# --- the services for other programs, set up before the engine starts -------
# A JSON service port of this test's own (others may hold the usual one), a
# virtual port, and a socket in a folder that does not exist.
json_port=$((20000 + RANDOM % 20000))
"$bin/kvgps-reg" add 'HKLM\SOFTWARE\Kavrin\GPS Engine' /v GpsdPort /t REG_DWORD /d "$json_port" \
  /f >/dev/null
run share ports 1
expect_rc 0 "share ports 1"
run share desktop --socket "$work/absent/nmea.sock"
expect_rc 0 "share desktop --socket in a missing folder"
expect_err "the engine cannot make the socket there: $work/absent: No such file or directory" \
  "share desktop --socket in a missing folder"
# mktemp made $work for this user alone: GeoClue's user cannot pass it.
run share desktop --socket "$work/nmea.sock"
expect_err "GeoClue's user will not reach the socket: $work \(mode 0700\)" \
  "share desktop --socket in a private folder"
[[ $out == *"every local user may read it"* ]] &&
  fail "a socket in a private folder is said to be readable by every user: $out"
run share desktop --socket "$work/absent/nmea.sock"

# --- one persistent engine, as a user keeps one -----------------------------
await_status 3 || fail "the engine started by 'watch' is still running"
for _ in 1 2 3; do
  "$bin/kvgpseng" GPSPERSISTENT &
  engine_pid=$!
  # An engine still on its way out holds the single-instance lock for a
  # moment; the new one then bows out at once, and is started again.
  for _ in $(seq 100); do
    "$kvgps" status >/dev/null 2>&1 && break
    kill -0 "$engine_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$engine_pid" 2>/dev/null && break
done

run status
expect_rc 0 "status with an engine"
expect_out "engine: running"$'\n'"receiver: on"$'\n'"model: Simulator"$'\n'"option: Berlin" \
  "status with an engine"
expect_out "sound mode: on" "status with an engine"
expect_out "capabilities: 0x18" "status with an engine"
expect_out "json service: 127.0.0.1:$json_port, listening" "status with an engine"
expect_out "virtual port: $KVGPS_HOME/dev/ttyGPS0 -> /dev/pts/[0-9]+" "status with an engine"
expect_out "nmea stream: Unix socket $work/absent/nmea.sock, not listening: $work/absent: No such" \
  "status with an engine"


if command -v script >/dev/null; then
  # The live view on a real terminal: lines redrawn in place.
  tty_out=$(script -qec "'$kvgps' watch --count 2 --interval 200" /dev/null)
  [[ $tty_out =~ position\ +52\.[0-9]{5}\ N\ \ 13\.[0-9]{5}\ E ]] ||
    fail "watch on a terminal shows no position near Berlin: $tty_out"
  [[ $tty_out == *$'\e[4A'* && $tty_out == *$'\e[2K'* ]] ||
    fail "watch on a terminal does not redraw in place: $tty_out"
fi

run sound off
expect_rc 0 "sound off"
run sleep off
expect_rc 0 "sleep off"
run status
expect_out "sleep mode: off"$'\n'"sound mode: off" "status after sleep off, sound off"

# The simulator's "[In Loco]" starts wherever the engine is told to.
run select Simulator "[In Loco]"
expect_rc 0 "select [In Loco]"
expect_err "keeps its old choice" "select while the receiver runs"
run off
expect_rc 0 "off"
run status
expect_out "receiver: off" "status after off"
expect_out "fix: -, alt -, " "status after off: no fix, in the form of every fix"
run on
expect_rc 0 "on with [In Loco]"
run position -33.8688 151.2093
expect_rc 0 "position"
run watch --json --count 2 --interval 200
expect_rc 0 "watch after position"
near "$(tail -n 1 <<<"$out")" -3386880 15120930 ||
  fail "the simulator did not move to the position given: $out"

# Recording and feeding are refused by this engine's receiver; a log replays
# in its place.
run record start
expect_rc 1 "record start"
expect_err "refused to start recording" "record start"
run record start '\Storage Card\Tracks'
expect_rc 1 "record start FOLDER"
run status
expect_out "log folder: .My Documents.GPS Log." "a refused record start keeps the log folder"
run record stop
expect_rc 0 "record stop without a recording"
run play absent.pgl
expect_rc 1 "play of a missing log"
expect_err "no log file .My Documents.GPS Log.absent.pgl" "play of a missing log"
mkdir -p "$KVGPS_HOME/fs/My Documents/GPS Log"
printf '$GPGGA,120000.00,5230.0000,N,01324.0000,E,1,05,1.0,34.0,M,,,,*00\r\n' \
  >"$KVGPS_HOME/fs/My Documents/GPS Log/track.pgl"
# The programs' folder holds files, but no log comes from there.
run play '..\..\Windows\kvgps'
expect_rc 1 "play from outside the log folders"
expect_err "refused to play" "play from outside the log folders"
run status
expect_out "log folder: .My Documents.GPS Log.[[:space:]]" "a refused play keeps the log folder"
run play track.pgl
expect_rc 0 "play"
expect_out "playing .My Documents.GPS Log.track.pgl" "play"
run status
expect_out "playing: .My Documents.GPS Log.track.pgl" "status while playing"
run stop-play
expect_rc 0 "stop-play"
expect_out "playback stopped" "stop-play"
run stop-play
expect_rc 0 "stop-play without a replay"
expect_out "no log was playing" "stop-play without a replay"
printf '# a capture header\n$GPGGA,120000.00,5230.0000,N,01324.0000,E,1,05,1.0,34.0,M,,,,*00\n' \
  >"$work/capture.nmea"
run feed "$work/capture.nmea"
expect_rc 1 "feed to the simulator"
expect_err "refused the data feed" "feed to the simulator"
run feed - <"$work/capture.nmea"
expect_rc 1 "feed from standard input to the simulator"
expect_err "refused the data feed" "feed from standard input to the simulator"
run feed "$work/absent.nmea"
expect_rc 1 "feed of a missing file"

# A SiRF binary capture fed without --sirf is told apart as a replay tells
# it apart: no CR is put into it, and the fix keeps its satellites.
sirf_capture="$testdata/receivers/bu303-moving.log"
if [ -f "$sirf_capture" ]; then
  run select "SiRF Driver"
  expect_rc 0 "select SiRF Driver"
  run off
  run on
  expect_rc 0 "on with the SiRF Driver"
  run feed "$sirf_capture"
  expect_rc 0 "feed of a SiRF binary capture"
  run watch --json --count 1
  [[ $out =~ \"nrSats\":[1-9] && $out =~ \"prn\":[1-9] ]] ||
    fail "a SiRF capture fed without --sirf lost its satellites: $out"
fi

run off
expect_rc 0 "off before kill"
run kill
expect_rc 0 "kill"
wait "$engine_pid" || fail "the persistent engine ended with exit $?"
engine_pid=
run status
expect_rc 3 "status after kill"

# --- a signal ends watch cleanly: it detaches, and its engine ends ----------
"$kvgps" watch --json >/dev/null 2>&1 &
watch_pid=$!
await_status 0 || fail "watch started no engine"
kill -TERM "$watch_pid"
wait "$watch_pid"
rc=$?
watch_pid=
[ "$rc" -eq 0 ] || fail "watch ended by SIGTERM: exit $rc"
await_status 3 || fail "the engine of a watch ended by SIGTERM still runs: it kept a client"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all kvgps checks passed"
