#!/usr/bin/env bash
# The programs written for the usual Linux GPS daemon, as Debian ships them
# (gpspipe, cgps under tmux, the Python client library), against a real
# engine in a fresh home: first its simulator, then a real receiver capture
# replayed through a pseudo-terminal as a serial receiver delivers it.
#
# usage: gpsd_clients_test.sh BIN_DIR TESTDATA_DIR
#   BIN_DIR       the folder holding kvgps, kvgps-reg and kvgpseng
#   TESTDATA_DIR  the folder holding receivers/ (KVGPS_TESTDATA overrides);
#                 without it only the simulator part runs, and the test says
#                 SKIP when that part passed
#
# Quiet while all goes well: a failed check prints FAIL with what was seen.
# Every wait lasts until the expected thing arrives, within a bound meant
# for a busy machine. Whatever happens, no engine, replay or tmux server
# outlives the script.
set -u

bin=${1:?usage: gpsd_clients_test.sh BIN_DIR TESTDATA_DIR}
testdata=${KVGPS_TESTDATA:-${2:?usage: gpsd_clients_test.sh BIN_DIR TESTDATA_DIR}}
kvgps="$bin/kvgps"
# Stationary throughout, so every fix of the replay is the same fix; its
# lines end in CR LF, as the service ends the sentences it passes on.
capture="$testdata/receivers/nd-1005.log"
python=/usr/bin/python3  # the system's, which has the client library
wait_bound=60            # seconds any one expected thing may take

for tool in gpspipe cgps tmux; do
  command -v "$tool" >/dev/null ||
    { echo "FAIL: $tool is missing (scripts/setup-deps.sh)" >&2; exit 1; }
done
"$python" -c "import gps" 2>/dev/null ||
  { echo "FAIL: $python cannot import gps (python3-gps; scripts/setup-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-gpsd-clients-XXXXXX")
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"  # empty: the host's serial ports stay out
export XDG_RUNTIME_DIR="$work/run"     # the engine's sockets go with the home
mkdir -p "$KVGPS_SYSFS_ROOT" && mkdir -m 700 "$XDG_RUNTIME_DIR"
tmux=(tmux -S "$work/tmux.sock")  # a server of our own, never the user's

engine_pid=
feeder_pid=
cleanup() {
  [ -n "$feeder_pid" ] && kill "$feeder_pid" 2>/dev/null
  "${tmux[@]}" kill-server 2>/dev/null
  "$kvgps" kill >/dev/null 2>&1
  [ -n "$engine_pid" ] && kill -KILL "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The helper: a free port, the pseudo-terminal replay, the comparison of
# passed-through sentences, and the Python client.
cat >"$work/helper.py" <<'EOF'
import errno, os, pty, select, socket, subprocess, sys, time, tty


def capture_lines(path):
    with open(path, "rb") as f:
        return [l for l in f.read().splitlines(keepends=True) if not l.startswith(b"#")]


def free_port():
    """A port free on both loopback addresses, which the service binds (on
    a machine without IPv6, on 127.0.0.1 alone)."""
    while True:
        with socket.socket(socket.AF_INET) as s4:
            s4.bind(("127.0.0.1", 0))
            port = s4.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET6) as s6:
                    s6.bind(("::1", port))
            except OSError as e:
                if e.errno == errno.EADDRINUSE:
                    continue
            if port != 2947:
                print(port)
                return


def feed(path, reg, com_name):
    """Makes a port entry for a new pseudo-terminal, then writes the capture's
    lines into it, over and over, 20 a second, until killed."""
    lines = capture_lines(path)
    master, slave = pty.openpty()
    # Raw, and held open here: no echo piles up before the engine opens it,
    # and its closing it never hangs the terminal up.
    tty.setraw(slave)
    key = "HKLM\\Drivers\\Active\\PtyGps"
    for value, data in (("Name", com_name), ("DevicePath", os.ttyname(slave))):
        subprocess.run([reg, "add", key, "/v", value, "/t", "REG_SZ", "/d", data],
                       check=True, stdout=subprocess.DEVNULL)
    print(os.ttyname(slave), flush=True)
    os.set_blocking(master, False)
    i = 0
    while True:
        pending = lines[i % len(lines)]
        i += 1
        while pending:
            readable, writable, _ = select.select([master], [master], [], 1)
            if readable:  # whatever the engine sends the receiver
                try:
                    os.read(master, 4096)
                except OSError:
                    pass
            if writable:
                pending = pending[os.write(master, pending):]
        time.sleep(0.05)


def same_run(path, received):
    """The received sentences are capture lines in the order written, byte
    for byte. The first two are left out: the engine may have opened the
    port in the middle of a line just before."""
    lines = capture_lines(path)
    with open(received, "rb") as f:
        got = [l for l in f.read().splitlines(keepends=True) if not l.startswith(b"{")][2:]
    if len(got) < 20:
        sys.exit("only %d sentences after the first two: %r" % (len(got), got))
    n = len(lines)
    for start in range(n):
        if all(g == lines[(start + k) % n] for k, g in enumerate(got)):
            return
    stray = [g for g in got if g not in lines]
    sys.exit("%r is no capture line" % stray[0] if stray
             else "capture lines, but not in the order written: %r" % got)


def sky_of_capture(path):
    """The satellites the capture's GSV sentences show, and those its GSA
    sentences say the fix used."""
    seen, used = set(), set()
    for line in capture_lines(path):
        fields = line.decode().split("*")[0].split(",")
        if fields[0] == "$GPGSV":
            seen.update(int(f) for f in fields[4::4] if f)
        elif fields[0] == "$GPGSA":
            used.update(int(f) for f in fields[3:15] if f)
    return seen, used


def client(port, lat, lon, path):
    """The Python client library reads TPV at the engine's fix and SKY with
    the capture's satellites."""
    import gps
    session = gps.gps(host="127.0.0.1", port=port, mode=gps.WATCH_ENABLE | gps.WATCH_JSON)
    want_seen, want_used = sky_of_capture(path)
    tpv = sky = None
    for _ in range(200):
        report = session.next()
        if report["class"] == "TPV" and "lat" in report and "lon" in report:
            tpv = report
        elif report["class"] == "SKY" and report.get("satellites"):
            sky = report
        if tpv and sky:
            break
    if not (tpv and sky):
        sys.exit("no TPV with a position and SKY with satellites in 200 reports; last TPV %r, "
                 "last SKY %r" % (tpv, sky))
    errors = []
    if (round(tpv["lat"] * 1e5), round(tpv["lon"] * 1e5)) != (int(lat), int(lon)):
        errors.append("TPV at %r,%r, the engine's fix at %s,%s (1/100000 degree)"
                      % (tpv["lat"], tpv["lon"], lat, lon))
    seen = {s["PRN"] for s in sky["satellites"]}
    used = {s["PRN"] for s in sky["satellites"] if s["used"]}
    if (seen, used) != (want_seen, want_used):
        errors.append("SKY shows %s used %s; the capture %s used %s"
                      % (sorted(seen), sorted(used), sorted(want_seen), sorted(want_used)))
    if errors:
        sys.exit("; ".join(errors))


modes = {"port": free_port, "feed": feed, "same-run": same_run, "client": client}
modes[sys.argv[1]](*sys.argv[2:])
EOF
helper() { "$python" "$work/helper.py" "$@"; }

# units DEGREES: the value in 1/100000 degree, the unit of the engine's fix.
units() { awk -v d="$1" 'BEGIN { printf "%.0f", d * 100000 }'; }

# engine_fix: sets fix_lat and fix_lon from the engine's current fix, as its
# own clients read it; false when the fix has no position.
engine_fix() {
  local line
  line=$(timeout "$wait_bound" "$kvgps" watch --json --count 1 2>&1)
  [[ $line =~ \"lat\":(-?[0-9]+),\"lon\":(-?[0-9]+) ]] || { fix_seen=$line; return 1; }
  fix_lat=${BASH_REMATCH[1]} fix_lon=${BASH_REMATCH[2]}
}

# tpv_positions FILE: "lat lon" in 1/100000 degree of each TPV in FILE that
# has a position, one a line.
tpv_positions() {
  local line
  while IFS= read -r line; do
    [[ $line =~ \"class\":\"TPV\".*\"lat\":(-?[0-9.]+),\"lon\":(-?[0-9.]+) ]] || continue
    echo "$(units "${BASH_REMATCH[1]}") $(units "${BASH_REMATCH[2]}")"
  done <"$1"
}

port=$(helper port) || { echo "FAIL: no free TCP port on the loopback addresses" >&2; exit 1; }
"$bin/kvgps-reg" add "HKLM\\SOFTWARE\\Kavrin\\GPS Engine" /v GpsdPort /t REG_DWORD /d "$port" \
  >/dev/null || { echo "FAIL: cannot set GpsdPort" >&2; exit 1; }

# The lasting engine first: a client alone would start a passing engine,
# which would hold the port on its way out.
"$bin/kvgpseng" GPSPERSISTENT 2>"$work/engine.err" &
engine_pid=$!
SECONDS=0
until "$kvgps" status >/dev/null 2>&1 && (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
  if ! kill -0 "$engine_pid" 2>/dev/null || [ "$SECONDS" -ge "$wait_bound" ]; then
    echo "FAIL: no engine serving port $port; engine said: $(<"$work/engine.err")" >&2
    exit 1
  fi
  sleep 0.1
done

# --- the simulator ------------------------------------------------------------
"$kvgps" select Simulator Berlin >/dev/null && "$kvgps" on >/dev/null ||
  fail "the simulator did not start"
timeout "$wait_bound" gpspipe -w -n 10 "127.0.0.1:$port" >"$work/sim.json" 2>&1 ||
  fail "gpspipe -w did not get 10 lines: $(<"$work/sim.json")"
read -r tpv_lat tpv_lon < <(tpv_positions "$work/sim.json" | tail -n 1)
if [ -z "${tpv_lat:-}" ]; then
  fail "gpspipe -w got no TPV with a position: $(<"$work/sim.json")"
elif ! engine_fix; then
  fail "kvgps watch shows no position: $fix_seen"
else
  # The simulator moves 1/10000 degree a second on each axis, and the
  # engine's fix is read a few seconds after the last TPV, more on a busy
  # machine: 50 seconds' worth is allowed. A misread field (swapped, scaled,
  # another place) lies much farther off.
  dlat=$((tpv_lat - fix_lat)) dlon=$((tpv_lon - fix_lon))
  [ "${dlat#-}" -le 500 ] && [ "${dlon#-}" -le 500 ] ||
    fail "gpspipe -w TPV at $tpv_lat,$tpv_lon, the engine's fix at $fix_lat,$fix_lon"
fi

# --- a capture replayed through a pseudo-terminal -----------------------------
if [ ! -f "$capture" ]; then
  [ "$failures" -eq 0 ] || exit 1
  echo "SKIP: no receiver capture at $capture: only the simulator part ran (and passed)"
  exit 0
fi
"$kvgps" off >/dev/null || fail "kvgps off"
"$python" "$work/helper.py" feed "$capture" "$bin/kvgps-reg" COM9: >"$work/feeder.out" 2>&1 &
feeder_pid=$!
SECONDS=0
until [ -s "$work/feeder.out" ]; do
  kill -0 "$feeder_pid" 2>/dev/null && [ "$SECONDS" -lt "$wait_bound" ] ||
    { echo "FAIL: the replay did not start: $(<"$work/feeder.out")" >&2; exit 1; }
  sleep 0.1
done
"$kvgps" select "NMEA 0183v2 4800" COM9: >/dev/null && "$kvgps" on >/dev/null ||
  fail "the receiver on the pseudo-terminal $(<"$work/feeder.out") did not start"

timeout "$wait_bound" gpspipe -r -n 40 "127.0.0.1:$port" >"$work/raw.nmea" 2>&1 ||
  fail "gpspipe -r did not get 40 lines: $(<"$work/raw.nmea")"
seen=$(helper same-run "$capture" "$work/raw.nmea" 2>&1) || fail "gpspipe -r: $seen"

timeout "$wait_bound" gpspipe -w -n 12 "127.0.0.1:$port" >"$work/replay.json" 2>&1 ||
  fail "gpspipe -w did not get 12 lines: $(<"$work/replay.json")"
positions=$(tpv_positions "$work/replay.json")
if [ -z "$positions" ]; then
  fail "gpspipe -w got no TPV with a position from the replay: $(<"$work/replay.json")"
elif ! engine_fix; then
  fail "kvgps watch shows no position during the replay: $fix_seen"
else
  # Every fix of a stationary receiver is the same: each TPV is the fix.
  others=$(grep -vxF "$fix_lat $fix_lon" <<<"$positions")
  [ -z "$others" ] ||
    fail "gpspipe -w TPV at $(head -n 1 <<<"$others"), the engine's fix at $fix_lat $fix_lon"

  "${tmux[@]}" new-session -d -x 100 -y 30 "cgps 127.0.0.1:$port" ||
    fail "tmux could not start cgps"
  # The engine's fix as cgps prints it, to five decimals of degree.
  lat=${fix_lat#-}  # with N or S after it
  shown=$(printf 'Latitude: +%d\\.%05d' $((lat / 100000)) $((lat % 100000)))
  SECONDS=0
  until [[ $("${tmux[@]}" capture-pane -p 2>&1) =~ $shown ]]; do
    if [ "$SECONDS" -ge "$wait_bound" ]; then
      fail "cgps does not show /$shown/: $("${tmux[@]}" capture-pane -p 2>&1)"
      break
    fi
    sleep 0.2
  done

  seen=$(timeout "$wait_bound" "$python" "$work/helper.py" client "$port" "$fix_lat" "$fix_lon" \
           "$capture" 2>&1) || fail "the Python client: $seen"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "gpspipe, cgps and the Python client read the engine's simulator and a replayed receiver"
