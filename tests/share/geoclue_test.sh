#!/usr/bin/env bash
# The desktop's location service reading the engine's NMEA socket, end to
# end: a real engine in a fresh home serving "NmeaSocket" with its simulator
# as the receiver, Debian's GeoClue on a private system bus with that
# socket given on its command line, and GeoClue's demo client where-am-i
# asking for an exact position, which must be a fix the engine made (as
# `kvgps watch` shows it).
#
# usage: geoclue_test.sh BIN_DIR   (the folder holding kvgps, kvgps-reg,
#                                   kvgpseng and geoclue_agent_stand_in)
#
# GeoClue 2.6 reads its settings from /etc/geoclue/geoclue.conf alone (no
# option or variable points it elsewhere), so the test takes the machine's
# as they are: it gives the socket with --nmea-socket and stands in for an
# agent the configuration lists. The other sources stay as configured and
# find nothing on a private bus (no ModemManager, no wpa_supplicant); a
# GeoIP guess, where the network allows one, is a coarse position that
# never matches the stream's. Exits 77 (skipped) when the machine's
# configuration turns the NMEA source off or lists agents but none this
# test can be.
#
# Quiet while all goes well: a failed check prints FAIL with what was seen.
# Every wait lasts until the expected thing arrives, within a bound meant
# for a busy machine. Nothing the script starts outlives it.
set -u

bin=${1:?usage: geoclue_test.sh BIN_DIR}
geoclue=/usr/libexec/geoclue
where_am_i=/usr/libexec/geoclue-2.0/demos/where-am-i
config=/etc/geoclue/geoclue.conf
wait_bound=60  # seconds any one expected thing may take

for program in "$geoclue" "$where_am_i" dbus-daemon dbus-send python3; do
  command -v "$program" >/dev/null ||
    { echo "FAIL: $program is missing (scripts/setup-deps.sh)" >&2; exit 1; }
done

# conf_value SECTION KEY: the value in the machine's GeoClue configuration
# (a key file: blanks around '=' do not count).
conf_value() {
  awk -v section="[$1]" -v key="$2" '
    /^[ \t]*\[/ { inside = ($1 == section) }
    inside && /=/ {
      name = $0; sub(/[ \t]*=.*/, "", name); sub(/^[ \t]+/, "", name)
      if (name == key) { sub(/^[^=]*=[ \t]*/, ""); sub(/[ \t]+$/, ""); print; exit }
    }' "$config"
}
[ "$(conf_value network-nmea enable)" = true ] || {
  echo "SKIP: $config does not enable [network-nmea], and GeoClue reads no other configuration"
  exit 77
}
# GeoClue asks an agent before it gives a client a location whenever its
# configuration lists agents; the stand-in registers under the first one.
agent_id=$(conf_value agent whitelist | cut -d';' -f1)

work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-geoclue-XXXXXX")
pids=()
cleanup() {
  stop_stream  # the engine first, the way a user ends it
  # Each of them leaves on TERM; one that hangs instead is a fault the
  # test's timeout reports.
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait "${pids[@]}" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the NMEA stream ----------------------------------------------------------
# start_stream SOCKET: an engine in a fresh home serving its NMEA on the
# Unix socket SOCKET ("NmeaSocket"), its simulator as the receiver.
# served_positions: "lat lon" (1/100000 degree) of each fix the engine
# made since, as its own clients read them, one a line. stop_stream: ends
# the engine.
kvgps="$bin/kvgps"
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"  # empty: the host's serial ports stay out
export XDG_RUNTIME_DIR="$work/run"     # the engine's sockets go with the home
mkdir -p "$KVGPS_SYSFS_ROOT" && mkdir -m 700 "$XDG_RUNTIME_DIR"
start_stream() {
  local key='HKLM\SOFTWARE\Kavrin\GPS Engine'
  # The JSON service stays off: its usual port may be another test's.
  "$bin/kvgps-reg" add "$key" /v NmeaSocket /t REG_SZ /d "$1" >/dev/null &&
    "$bin/kvgps-reg" add "$key" /v GpsdPort /t REG_DWORD /d 0 >/dev/null ||
    { echo "FAIL: the engine's settings could not be stored" >&2; exit 1; }
  # The lasting engine first: a client alone would start a passing one.
  "$bin/kvgpseng" GPSPERSISTENT 2>"$work/engine.err" &
  pids+=($!)
  local engine_pid=$!
  SECONDS=0
  until [ -S "$1" ] && "$kvgps" status >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$wait_bound" ] && kill -0 "$engine_pid" 2>/dev/null ||
      { echo "FAIL: no engine with its socket; engine said: $(<"$work/engine.err")" >&2; exit 1; }
    sleep 0.1
  done
  "$kvgps" select Simulator Berlin >/dev/null && "$kvgps" on >/dev/null ||
    { echo "FAIL: the simulator did not start" >&2; exit 1; }
  "$kvgps" watch --json >"$work/watch.json" 2>&1 &
  pids+=($!)
}
served_positions() {
  sed -nE 's/.*"lat":(-?[0-9]+),"lon":(-?[0-9]+).*/\1 \2/p' "$work/watch.json"
}
stop_stream() { "$kvgps" kill >/dev/null 2>&1; }

# --- the private system bus, GeoClue and the agent ----------------------------
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=$work/bus.sock</listen>
  <!-- GeoClue owns its name, and the test's user (the agent, where-am-i)
       calls it and is called back. A system bus receives nothing unless
       allowed, not even the bus's own replies. -->
  <policy context="default">
    <allow user="*"/>
    <allow own="org.freedesktop.GeoClue2"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=3 \
  3>"$work/bus.address" 2>"$work/bus.log" &
pids+=($!)
SECONDS=0
until [ -s "$work/bus.address" ]; do
  [ "$SECONDS" -lt "$wait_bound" ] ||
    { echo "FAIL: the private bus did not start: $(<"$work/bus.log")" >&2; exit 1; }
  sleep 0.1
done
export DBUS_SYSTEM_BUS_ADDRESS=$(<"$work/bus.address")
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent  # no user session reached either

sock="$work/nmea.sock"
start_stream "$sock"

# -t 0: GeoClue stays while the test runs, between clients too.
G_MESSAGES_DEBUG=Geoclue "$geoclue" --nmea-socket="$sock" -t 0 >"$work/geoclue.log" 2>&1 &
pids+=($!)
geoclue_pid=$!
SECONDS=0
until dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.GeoClue2 2>/dev/null |
      grep -q "boolean true"; do
  [ "$SECONDS" -lt "$wait_bound" ] && kill -0 "$geoclue_pid" 2>/dev/null ||
    { echo "FAIL: GeoClue did not come on the bus: $(tail -n 20 "$work/geoclue.log")" >&2; exit 1; }
  sleep 0.1
done

if [ -n "$agent_id" ]; then
  : >"$work/agent.out"  # there before the checks below read it
  "$bin/geoclue_agent_stand_in" "$agent_id" >"$work/agent.out" 2>"$work/agent.err" &
  pids+=($!)
  agent_pid=$!
  SECONDS=0
  until grep -qx ready "$work/agent.out"; do
    if ! kill -0 "$agent_pid" 2>/dev/null; then
      grep -q "refused the agent" "$work/agent.err" &&
        { echo "SKIP: GeoClue refused an agent its configuration lists: $(<"$work/agent.err")"
          exit 77; }
      echo "FAIL: the stand-in agent ended: $(<"$work/agent.err")" >&2
      exit 1
    fi
    [ "$SECONDS" -lt "$wait_bound" ] ||
      { echo "FAIL: GeoClue never answered the agent" >&2; exit 1; }
    sleep 0.1
  done
fi

# --- where-am-i ---------------------------------------------------------------
# locations FILE: "lat lon accuracy" of each location where-am-i printed,
# lat and lon in 1/100000 degree, accuracy in meters.
locations() {
  awk '/^Latitude:/ { lat = $2 } /^Longitude:/ { lon = $2 }
       /^Accuracy:/ { gsub(/°/, "", lat); gsub(/°/, "", lon)
                      printf "%.0f %.0f %s\n", lat * 100000, lon * 100000, $2 }' "$1"
}
# served LAT LON: the position is one the stream served, to the 1/100000
# degree the engine stores (the stream's minutes carry a little more).
served() {
  local lat lon
  while read -r lat lon; do
    [ $(($1 - lat)) -ge -1 ] && [ $(($1 - lat)) -le 1 ] &&
      [ $(($2 - lon)) -ge -1 ] && [ $(($2 - lon)) -le 1 ] && return 0
  done < <(served_positions)
  return 1
}
# matched: where-am-i printed a served position at a street-level accuracy
# or better (what GeoClue's exact level gives; a location it scrambles to a
# coarser level lies away from the stream's).
matched() {
  local lat lon accuracy
  while read -r lat lon accuracy; do
    served "$lat" "$lon" && awk -v a="$accuracy" 'BEGIN { exit !(a < 1000) }' && return 0
  done < <(locations "$work/where-am-i.out")
  return 1
}

# -a 8: the exact level; -t: where-am-i's own bound, which the test stops
# short of once the position came.
: >"$work/where-am-i.out"
"$where_am_i" -a 8 -t "$wait_bound" >"$work/where-am-i.out" 2>&1 &
pids+=($!)
where_pid=$!
until matched; do
  kill -0 "$where_pid" 2>/dev/null || break
  sleep 0.2
done
if ! matched; then
  fail "where-am-i reported no position the stream served ($(served_positions | head -n 3 |
    tr '\n' ';')...): $(head -c 1200 "$work/where-am-i.out")
GeoClue said: $(tail -n 15 "$work/geoclue.log")"
fi
kill "$where_pid" 2>/dev/null

[ "$failures" -eq 0 ] || exit 1
