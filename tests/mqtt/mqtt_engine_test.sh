#!/usr/bin/env bash
# The engine's MQTT publisher against a real engine and Debian's mosquitto
# broker on a free loopback port, with a user and a password: mosquitto_sub
# receives OwnTracks positions equal to the engine's fixes (the simulator,
# at the configured interval; then a replayed SiRF capture); the password
# appears in no registry, log or process list; positions queued while the
# broker is stopped survive the engine killed with SIGKILL and arrive after
# the next start.
#
# usage: mqtt_engine_test.sh BIN_DIR TESTDATA_DIR
#
# Quiet while all goes well: a failed check prints FAIL with what was seen.
# Every wait lasts until the expected thing arrives, within a bound meant
# for a busy machine. No engine, broker or subscriber outlives the script.
set -u

bin=${1:?usage: mqtt_engine_test.sh BIN_DIR TESTDATA_DIR}
testdata=${KVGPS_TESTDATA:-${2:?usage: mqtt_engine_test.sh BIN_DIR TESTDATA_DIR}}
kvgps="$bin/kvgps"
capture="$testdata/receivers/bu303-moving.log"  # SiRF binary, moving, a fix in every epoch
wait_bound=60
engine_key='HKLM\SOFTWARE\Kavrin\GPS Engine'
topic=owntracks/test/van
secret='pw-Secret-4711'

work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-mqtt-XXXXXX")
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"
export XDG_RUNTIME_DIR="$work/run"
export KVGPS_EVENT_LOG="$work/events.log"
mkdir -p "$KVGPS_SYSFS_ROOT" && mkdir -m 700 "$XDG_RUNTIME_DIR"

pids=()
broker_pid=
cleanup() {
  for pid in "${pids[@]}" $broker_pid; do kill "$pid" 2>/dev/null; done
  "$kvgps" kill >/dev/null 2>&1
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Waits until the command succeeds; false after the bound.
wait_until() {
  SECONDS=0
  until "$@"; do
    [ "$SECONDS" -lt "$wait_bound" ] || return 1
    sleep 0.1
  done
}

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mosquitto_passwd -c -b "$work/broker.passwd" van "$secret" >/dev/null 2>&1
# The test's subscriber is a user of its own: its password is on its command line.
mosquitto_passwd -b "$work/broker.passwd" watcher watcher-pw >/dev/null 2>&1
{
  echo "listener $port 127.0.0.1"
  echo "password_file $work/broker.passwd"
  echo "allow_anonymous false"
  echo "persistence true"
  echo "persistence_location $work/"
  echo "log_dest file $work/broker.log"
  [ "$(id -u)" = 0 ] && echo "user root"
} >"$work/broker.conf"
broker_up() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
start_broker() {
  mosquitto -c "$work/broker.conf" >>"$work/broker.out" 2>&1 &
  broker_pid=$!
  wait_until broker_up || fail "the broker did not start: $(<"$work/broker.out")"
}
stop_broker() {
  kill "$broker_pid" && wait "$broker_pid"
  broker_pid=
}

# What mosquitto_sub printed so far, one payload a line.
subscribe() {
  mosquitto_sub -h 127.0.0.1 -p "$port" -u watcher -P watcher-pw -t "$topic" -q 1 -c -i "kvgps-sub-$1" \
    -F '%p' >"$work/sub-$1.out" 2>&1 &
  pids+=($!)
}
locations() { grep -c '"_type":"location"' "$work/sub-$1.out"; }
has_locations() { [ "$(locations "$1")" -ge "$2" ]; }
queued() { "$kvgps" mqtt status | sed -n 's/^queued: //p'; }

cat >"$work/check.py" <<'PY'
import json, subprocess, sys

def payloads(path):
    out = []
    for line in open(path):
        if '"_type":"location"' in line:
            out.append(json.loads(line))
    return out

def degrees(units):
    return round(units / 100000, 5)

def tst_of(fix):
    import calendar
    u = fix["utc"]
    return calendar.timegm((u["year"], u["month"], u["day"], u["hour"], u["minute"], u["second"]))

def same_as(fixes, got, interval):
    """Each payload equals the engine's fix of its second; tst steps by the interval."""
    by_second = {}
    for f in fixes:
        if "GPSFIX_POS" in f["flags"] and "GPSFIX_UTC" in f["flags"]:
            by_second.setdefault(tst_of(f), f)
    errors, matched = [], 0
    for p in got:
        f = by_second.get(p["tst"])
        if f is None:
            continue
        matched += 1
        want = (degrees(f["lat"]), degrees(f["lon"]))
        if (p["lat"], p["lon"]) != want:
            errors.append("tst %d: %r, the engine's fix %r" % (p["tst"], (p["lat"], p["lon"]), want))
        if "GPSFIX_SPEED" in f["flags"] and p.get("vel") != f["velKmh"]:
            errors.append("tst %d: vel %r, the fix %r" % (p["tst"], p.get("vel"), f["velKmh"]))
    if matched < 2:
        errors.append("only %d of %d payloads match a fix's time" % (matched, len(got)))
    if interval:
        steps = {b["tst"] - a["tst"] for a, b in zip(got, got[1:])}
        if steps != {interval}:
            errors.append("tst steps %r, the interval is %d" % (sorted(steps), interval))
    return errors

mode = sys.argv[1]
if mode == "watched":
    fixes = [json.loads(l) for l in open(sys.argv[2]) if l.startswith("{")]
    errors = same_as(fixes, payloads(sys.argv[3]), int(sys.argv[4]))
elif mode == "decoded":
    out = subprocess.run([sys.argv[2], "decode", "--sirf", sys.argv[3]], check=True,
                         capture_output=True, text=True).stdout
    fixes = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
    errors = same_as(fixes, payloads(sys.argv[4]), 0)
elif mode == "arrived":
    want = [int(t) for t in open(sys.argv[2]).read().split()]
    got = [p["tst"] for p in payloads(sys.argv[3])]
    missing = [t for t in want if t not in got]
    errors = ["queued before the kill, never arrived: %r" % missing[:5]] if missing else []
    order = [t for t in got if t in want]
    if order != sorted(order):
        errors.append("out of order: %r" % order[:10])
elif mode == "strip":
    data = open(sys.argv[2], "rb").read()
    while data.startswith(b"#"):
        data = data[data.index(b"\n") + 1:]
    open(sys.argv[3], "wb").write(data)
    errors = []
if errors:
    sys.exit("; ".join(errors[:5]))
PY
check() { python3 "$work/check.py" "$@"; }

start_broker
# Mistakes show when the settings are made, not only later in the status.
"$kvgps" mqtt set "http://127.0.0.1:$port" >/dev/null 2>&1
[ $? -eq 2 ] || fail "kvgps mqtt set took a URL that is no broker's"
printf '%s\n' "$secret" >"$work/password" && chmod 644 "$work/password"
out=$("$kvgps" mqtt set "mqtt://127.0.0.1:$port" --user van --password-file "$work/password" 2>&1) &&
  fail "kvgps mqtt set took a password file others may read"
[[ $out == *"mode 0600"* && $out != *"$secret"* ]] || fail "kvgps mqtt set said: $out"
chmod 600 "$work/password"
"$kvgps" mqtt set "mqtt://127.0.0.1:$port" --topic "$topic" --user van \
  --password-file "$work/password" --interval 2 >/dev/null || fail "kvgps mqtt set"
"$bin/kvgps-reg" add "$engine_key" /v MqttRetryBase /t REG_DWORD /d 100 >/dev/null
"$bin/kvgps-reg" add "$engine_key" /v GpsdPort /t REG_DWORD /d 0 >/dev/null

"$bin/kvgpseng" GPSPERSISTENT 2>"$work/engine.err" &
pids+=($!)
wait_until "$kvgps" status >/dev/null 2>&1 || fail "no engine: $(<"$work/engine.err")"

# --- the simulator, every 2 s ---------------------------------------------------
subscribe 1
"$kvgps" select Simulator Berlin >/dev/null && "$kvgps" on >/dev/null ||
  fail "the simulator did not start"
timeout $((wait_bound * 2)) "$kvgps" watch --json --count 9 >"$work/watch.json"
wait_until has_locations 1 3 || fail "3 positions did not arrive: $(<"$work/sub-1.out")"
out=$(check watched "$work/watch.json" "$work/sub-1.out" 2 2>&1) || fail "the simulator: $out"
status=$("$kvgps" status)
[[ $status == *"mqtt: connected, "*" queued, last published 20"* ]] ||
  fail "kvgps status says: $(grep mqtt <<<"$status")"
[[ $("$kvgps" mqtt status) == *"link: connected"* ]] || fail "kvgps mqtt status: $("$kvgps" mqtt status)"

# --- the password is nowhere but in its file and the broker's ---------------------
ps -eo args >"$work/ps.txt"
for f in "$KVGPS_HOME"/registry.sqlite3* "$work/ps.txt" "$work/engine.err" "$KVGPS_EVENT_LOG" \
    "$KVGPS_HOME"/mqtt-queue.sqlite3*; do
  [ -f "$f" ] && grep -aqF "$secret" "$f" && fail "the password is in $f"
done
"$bin/kvgps-reg" query "$engine_key" | grep -q "MqttPasswordFile.*$work/password" ||
  fail "the registry does not name the password file"

# --- the broker stopped, the engine killed: nothing queued is lost ---------------
stop_broker
wait_until eval '[ "$(queued)" -ge 3 ]' || fail "nothing queued while the broker was away: $("$kvgps" mqtt status)"
engine_pid=$(sqlite3 "$KVGPS_HOME/mqtt-queue.sqlite3" "select value from state where key='pid'")
kill -KILL "$engine_pid"
wait "$engine_pid" 2>/dev/null
sqlite3 "$KVGPS_HOME/mqtt-queue.sqlite3" "select tst from positions order by id" >"$work/queued.txt"
[ -s "$work/queued.txt" ] || fail "the queue is empty after the kill"
[[ $("$kvgps" mqtt status) == *"link: not running (no engine)"* ]] ||
  fail "kvgps mqtt status without an engine: $("$kvgps" mqtt status)"
start_broker
"$bin/kvgpseng" GPSPERSISTENT 2>>"$work/engine.err" &
pids+=($!)
wait_until "$kvgps" status >/dev/null 2>&1 || fail "no engine after the kill: $(<"$work/engine.err")"
wait_until eval 'check arrived "$work/queued.txt" "$work/sub-1.out" 2>/dev/null' ||
  fail "after the restart: $(check arrived "$work/queued.txt" "$work/sub-1.out" 2>&1)"

# --- a SiRF capture replayed, every fix -------------------------------------------
if [ -f "$capture" ]; then
  "$kvgps" kill >/dev/null
  "$kvgps" mqtt set "mqtt://127.0.0.1:$port" --topic "$topic" --user van \
    --password-file "$work/password" --interval 0 >/dev/null 2>&1 || fail "kvgps mqtt set --interval 0"
  "$bin/kvgpseng" GPSPERSISTENT 2>>"$work/engine.err" &
  pids+=($!)
  wait_until "$kvgps" status >/dev/null 2>&1 || fail "no engine for the replay"
  log_dir="$KVGPS_HOME/fs/My Documents/GPS Log"
  mkdir -p "$log_dir" && check strip "$capture" "$log_dir/sirf.pgl"
  subscribe 2
  wait_until grep -q . "$work/sub-2.out" || true  # the retained position: the subscriber is in
  "$kvgps" on >/dev/null && "$kvgps" play sirf.pgl >/dev/null || fail "kvgps play"
  wait_until has_locations 2 6 || fail "the replay published too little: $(<"$work/sub-2.out")"
  "$kvgps" stop-play >/dev/null
  out=$(check decoded "$kvgps" "$log_dir/sirf.pgl" "$work/sub-2.out" 2>&1) ||
    fail "the replay: $out"
else
  echo "note: $capture missing; the replay was not tried" >&2
fi

grep -q libmosquitto "/proc/${pids[-1]}/maps" || fail "the publishing engine has no libmosquitto"
"$kvgps" kill >/dev/null 2>&1
"$kvgps" mqtt off >/dev/null 2>&1 && [[ $("$kvgps" mqtt status) == *"link: off"* ]] ||
  fail "kvgps mqtt off"
# An engine that publishes nothing loads neither the module nor libmosquitto.
"$bin/kvgpseng" GPSPERSISTENT 2>>"$work/engine.err" &
pids+=($!)
wait_until "$kvgps" status >/dev/null 2>&1 || fail "no engine with MQTT off"
! grep -E "libkvgps-mqtt|libmosquitto|libssl" "/proc/${pids[-1]}/maps" >&2 ||
  fail "an engine with MQTT off maps the publisher's libraries"
"$kvgps" kill >/dev/null 2>&1
! grep -E "Sanitizer|runtime error" "$work/engine.err" >&2 || fail "a sanitizer spoke in the engine"
[ "$failures" -eq 0 ] || exit 1
echo "mqtt engine test passed"
