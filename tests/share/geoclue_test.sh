#!/usr/bin/env bash
# The desktop's location service reading the engine's NMEA socket, end to
# end: Debian's GeoClue on a private system bus with the socket given on
# its command line, and its demo client where-am-i asking for an exact
# position, which must be one the stream carried.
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
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  stop_stream
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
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
# start_stream SOCKET: NMEA served on the Unix socket SOCKET, to every
# client that connects. served_positions: "lat lon" (1/100000 degree) of
# each position served so far, one a line. stop_stream: ends it.
#
# A stand-in serving one fixed position once a second, GGA and RMC as a
# receiver sends them, until the engine serves "NmeaSocket".
start_stream() {
  cat >"$work/stream.py" <<'PY'
import os, socket, sys, threading, time

def sentence(body):
    checksum = 0
    for c in body.encode():
        checksum ^= c
    return ("$%s*%02X\r\n" % (body, checksum)).encode()

def serve(conn):
    with conn:
        while True:
            now = time.gmtime()
            utc, date = time.strftime("%H%M%S", now), time.strftime("%d%m%y", now)
            try:
                conn.sendall(sentence("GPGGA,%s.00,5231.2000,N,01324.0000,E,1,08,0.9,34.0,M,40.0,M,,"
                                      % utc) +
                             sentence("GPRMC,%s.00,A,5231.2000,N,01324.0000,E,0.0,0.0,%s,,,A"
                                      % (utc, date)))
            except OSError:
                return
            time.sleep(1)

server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen()
while True:
    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()
PY
  python3 "$work/stream.py" "$1" 2>"$work/stream.err" &
  stream_pid=$!
  SECONDS=0
  until [ -S "$1" ]; do
    [ "$SECONDS" -lt "$wait_bound" ] && kill -0 "$stream_pid" 2>/dev/null ||
      { echo "FAIL: the NMEA stream did not start: $(<"$work/stream.err")" >&2; exit 1; }
    sleep 0.1
  done
}
served_positions() { echo "5252000 1340000"; }
stop_stream() { [ -n "${stream_pid:-}" ] && kill "$stream_pid" 2>/dev/null; }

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
      echo "SKIP: GeoClue refused an agent named after its configuration: $(<"$work/agent.err")"
      exit 77
    fi
    [ "$SECONDS" -lt "$wait_bound" ] || { echo "FAIL: GeoClue never answered the agent" >&2; exit 1; }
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
