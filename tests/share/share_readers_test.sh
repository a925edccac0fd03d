#!/usr/bin/env bash
# The engine's NMEA share as its readers meet it, against a real engine in a
# fresh home: test readers on the virtual serial ports (raw termios, as a
# serial program opens them), one that never reads, one that closes and
# comes back; Debian's own gpsd reading a virtual port as if it were a
# receiver, with gpspipe on that gpsd; the TCP and Unix-socket streams. What
# the ports carry goes through `kvgps decode` and must give back what the
# engine stored: the simulator's fixes, and a SiRF capture's when the engine
# replays it.
#
# usage: share_readers_test.sh BIN_DIR TESTDATA_DIR
#
# Quiet while all goes well: a failed check prints FAIL with what was seen.
# Every wait lasts until the expected thing arrives, within a bound meant
# for a busy machine. No engine, gpsd or reader outlives the script.
set -u

bin=${1:?usage: share_readers_test.sh BIN_DIR TESTDATA_DIR}
testdata=${KVGPS_TESTDATA:-${2:?usage: share_readers_test.sh BIN_DIR TESTDATA_DIR}}
kvgps="$bin/kvgps"
capture="$testdata/receivers/bu303-moving.log"  # SiRF binary, moving, a fix in every epoch
python=/usr/bin/python3
wait_bound=60
engine_key='HKLM\SOFTWARE\Kavrin\GPS Engine'

work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-share-XXXXXX")
chmod 755 "$work"  # gpsd drops to a user of its own and must reach the port
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$KVGPS_SYSFS_ROOT" && mkdir -m 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  "$kvgps" kill >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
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

cat >"$work/helper.py" <<'PY'
import json, os, select, socket, subprocess, sys, time, tty

BOUND = 60


def open_port(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def read_epochs(fd, count, out_path):
    """Reads until `count` epochs (GGA sentences) arrived, into out_path."""
    count = int(count)
    data = b""
    deadline = time.monotonic() + BOUND
    while data.count(b"$GPGGA") < count + 1:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 65536) if isinstance(fd, int) else fd.recv(65536)
        if not chunk:
            break
        data += chunk
    # Whole epochs only: up to the start of the last one.
    data = data[:data.rfind(b"$GPGGA")] if data.count(b"$GPGGA") > count else data
    with open(out_path, "wb") as f:
        f.write(data)
    return data.count(b"$GPGGA")


def check_lines(path):
    """Every line is a sentence with a correct checksum, ending in CR LF."""
    data = open(path, "rb").read()
    if not data.endswith(b"\r\n"):
        sys.exit("%s: does not end in CR LF" % path)
    for line in data.split(b"\r\n")[:-1]:
        body, _, check = line[1:].partition(b"*")
        x = 0
        for c in body:
            x ^= c
        if line[:1] != b"$" or check != b"%02X" % x:
            sys.exit("%s: bad sentence %r" % (path, line))


def readers(home_dev, count, out_dir, tcp_port, socket_path):
    """Port 0 and 1 read at once, port 2 opened and never read, and both
    streams; then port 0 closed and opened again."""
    p0, p1, p2 = (open_port("%s/ttyGPS%d" % (home_dev, i)) for i in range(3))
    tcp = socket.create_connection(("127.0.0.1", int(tcp_port)))
    uds = socket.socket(socket.AF_UNIX)
    uds.connect(socket_path)
    results = {}
    for name, src in (("port0", p0), ("port1", p1), ("tcp", tcp), ("socket", uds)):
        results[name] = read_epochs(src, count, "%s/%s.nmea" % (out_dir, name))
    os.close(p0)
    time.sleep(0)  # nothing waits here: the port is opened again at once
    p0 = open_port("%s/ttyGPS0" % home_dev)
    results["reopened"] = read_epochs(p0, 2, "%s/reopened.nmea" % out_dir)
    for name, got in results.items():
        want = 2 if name == "reopened" else int(count)
        if got < want:
            sys.exit("%s: %d epochs of %d" % (name, got, want))
        check_lines("%s/%s.nmea" % (out_dir, name))
    os.close(p2)


def records(kvgps, path, *options):
    out = subprocess.run([kvgps, "decode", *options, path], check=True,
                         capture_output=True).stdout.decode()
    return [json.loads(l) for l in out.splitlines() if l.startswith("{")]


def second(r):
    u = r["utc"]
    return (u["hour"], u["minute"], u["second"])


def sats(r):
    return sorted((s["prn"], s["elevation"], s["azimuth"], s["snr"], s["used"])
                  for s in r["sat"] if s["prn"])


FIELDS = ("lat", "lon", "velKmh", "course", "nrSats", "altMtr", "hdop100")


def epochs_of_port(kvgps, path):
    """The record each epoch a port carried gives, read by a fresh decoder:
    the decoder takes its first line as a receiver's configuration phase,
    which a line of text takes here."""
    data = open(path, "rb").read()
    epochs = []
    for i, block in enumerate(data.split(b"$GPGGA")[1:]):
        one = "%s.%d" % (path, i)
        with open(one, "wb") as f:
            f.write(b"$GPTXT,01,01,01,epoch*00\r\n$GPGGA" + block)
        epochs.append(records(kvgps, one, "--nmea")[-1])
    return epochs


def compare(got, want, what, fields=FIELDS, with_sats=True):
    """The engine's parser reads three decimals of a minute, so a position
    may come back one unit (1/100000 degree) nearer 0; a course means
    nothing at speed 0."""
    errors = []
    for f in fields:
        if f in ("lat", "lon"):
            ok = got[f] == want[f] or got[f] == want[f] - (1 if want[f] > 0 else -1)
        elif f == "course":
            ok = got[f] == want[f] or want["velKmh"] == 0
        else:
            ok = got[f] == want[f]
        if not ok:
            errors.append("%s %s: %r, the engine stored %r" % (what, f, got[f], want[f]))
    if with_sats and sats(got) != sats(want):
        errors.append("%s satellites %r, the engine stored %r" % (what, sats(got), sats(want)))
    return errors


def same_as_watched(kvgps, port_path, watch_path):
    """Each epoch a port carried is the record the engine's clients saw for
    that second (the simulator has no satellites and no altitude)."""
    watched = {}
    for line in open(watch_path):
        if line.startswith("{"):
            r = json.loads(line)
            watched[second(r)] = r
    epochs = epochs_of_port(kvgps, port_path)
    matched = [e for e in epochs if second(e) in watched]
    if len(matched) < 3:
        sys.exit("only %d of %d epochs have a watched fix of their second" % (len(matched), len(epochs)))
    errors = []
    for e in matched:
        errors += compare(e, watched[second(e)], "%02d:%02d:%02d" % second(e),
                          fields=("lat", "lon", "velKmh", "course"), with_sats=False)
    if errors:
        sys.exit("; ".join(errors[:5]))


def strip_header(capture, log):
    data = open(capture, "rb").read()
    while data.startswith(b"#"):
        data = data[data.index(b"\n") + 1:]
    open(log, "wb").write(data)


def sirf_epochs(kvgps, log):
    """The records that open an epoch: the first of each UTC time."""
    first = {}
    for r in records(kvgps, log, "--sirf"):
        if "GPSFIX_UTC" in r["flags"]:
            first.setdefault(json.dumps(r["utc"], sort_keys=True), r)
    return first


def replay(kvgps, home_dev, log, out):
    """Reads port 0 while the engine replays the log, then compares."""
    want = sirf_epochs(kvgps, log)
    fd = open_port("%s/ttyGPS0" % home_dev)
    print("ready", flush=True)
    read_epochs(fd, len(want) - 1, out)
    check_lines(out)
    epochs = epochs_of_port(kvgps, out)
    if len(epochs) < len(want) - 2:
        sys.exit("%d epochs from the port, %d in the capture" % (len(epochs), len(want)))
    errors = []
    by_second = {second(r): r for r in want.values()}
    for e in epochs:
        stored = by_second.get(second(e))
        if stored is None:
            errors.append("%r: no such time in the capture" % (second(e),))
            continue
        errors += compare(e, stored, "%02d:%02d:%02d" % second(e))
        u, v = e["utc"], stored["utc"]
        if (u["year"], u["month"], u["day"]) != (v["year"], v["month"], v["day"]):
            errors.append("date %r, the engine stored %r" % (u, v))
    if errors:
        sys.exit("; ".join(errors[:5]))


def same_epochs(out_dir, first, *others):
    """Every output carries the same epochs; each began at its own moment."""
    def epochs(name):
        data = open("%s/%s.nmea" % (out_dir, name), "rb").read()
        return {b.split(b"\r\n")[0]: b for b in data.split(b"$GPGGA")[1:]}
    reference = epochs(first)
    for name in others:
        got = epochs(name)
        common = set(got) & set(reference)
        if len(common) < 3 or any(got[k] != reference[k] for k in common):
            sys.exit("%s carries other epochs than %s" % (name, first))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        print(s.getsockname()[1])


modes = {"readers": readers, "same-as-watched": same_as_watched, "strip": strip_header,
         "replay": replay, "port": free_port, "same-epochs": same_epochs}
modes[sys.argv[1]](*sys.argv[2:])
PY
helper() { "$python" "$work/helper.py" "$@"; }

tcp_port=$(helper port) && gpsd_port=$(helper port) ||
  { echo "FAIL: no free TCP port" >&2; exit 1; }
sock="$work/nmea.sock"
"$kvgps" share ports 3 >/dev/null && "$kvgps" share desktop --port "$tcp_port" >/dev/null &&
  "$bin/kvgps-reg" add "$engine_key" /v NmeaSocket /t REG_SZ /d "$sock" /f >/dev/null ||
  { echo "FAIL: the share's settings could not be stored" >&2; exit 1; }
"$bin/kvgps-reg" add "$engine_key" /v GpsdPort /t REG_DWORD /d 0 >/dev/null

"$bin/kvgpseng" GPSPERSISTENT 2>"$work/engine.err" &
pids+=($!)
SECONDS=0
until [ -S "$sock" ] && "$kvgps" status >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$wait_bound" ] ||
    { echo "FAIL: no engine with its socket; engine said: $(<"$work/engine.err")" >&2; exit 1; }
  sleep 0.1
done
listed=$("$kvgps" ports --virtual)
for i in 0 1 2; do
  [[ $listed == *"$KVGPS_HOME/dev/ttyGPS$i  -> /dev/pts/"* ]] ||
    fail "kvgps ports --virtual does not list port $i: $listed"
done

# --- the simulator ------------------------------------------------------------
"$kvgps" select Simulator Berlin >/dev/null && "$kvgps" on >/dev/null ||
  fail "the simulator did not start"
timeout $((wait_bound * 2)) "$kvgps" watch --json --interval 100 --count 10 >"$work/watch.json" &
pids+=($!)
watch_pid=$!
out=$(helper readers "$KVGPS_HOME/dev" 5 "$work" "$tcp_port" "$sock" 2>&1) || fail "readers: $out"
wait "$watch_pid"
out=$(helper same-as-watched "$kvgps" "$work/port0.nmea" "$work/watch.json" 2>&1) ||
  fail "port 0 against the engine's fixes: $out"
out=$(helper same-epochs "$work" port0 port1 tcp socket 2>&1) || fail "$out"

# Debian's gpsd reads port 1 as a receiver, read-only, in the foreground.
gpsd -N -b -n -S "$gpsd_port" -F "$work/gpsd.ctl" -P "$work/gpsd.pid" \
  "$KVGPS_HOME/dev/ttyGPS1" >"$work/gpsd.log" 2>&1 &
pids+=($!)
SECONDS=0
until (exec 3<>"/dev/tcp/127.0.0.1/$gpsd_port") 2>/dev/null || [ "$SECONDS" -ge "$wait_bound" ]; do
  sleep 0.1
done
tpv=$(timeout "$wait_bound" gpspipe -w "127.0.0.1:$gpsd_port" 2>&1 | tee "$work/gpsd.json" |
      grep -m1 '"class":"TPV".*"lat"')
if [[ $tpv =~ \"lat\":(-?[0-9.]+),\"lon\":(-?[0-9.]+) ]]; then
  # The simulator starts in Berlin and moves 1/10000 degree a second.
  awk -v lat="${BASH_REMATCH[1]}" -v lon="${BASH_REMATCH[2]}" \
    'BEGIN { exit !(lat > 52.3 && lat < 52.7 && lon > 13.2 && lon < 13.6) }' ||
    fail "gpsd reports $tpv, not Berlin"
else
  fail "gpspipe -w on gpsd shows no position: $(head -c 600 "$work/gpsd.json") gpsd: $(head -c 600 "$work/gpsd.log")"
fi

# --- a SiRF capture replayed ---------------------------------------------------
if [ ! -f "$capture" ]; then
  [ "$failures" -eq 0 ] || exit 1
  echo "SKIP: no receiver capture at $capture: only the simulator part ran (and passed)"
  exit 0
fi
log_dir="$KVGPS_HOME/fs/My Documents/GPS Log"
mkdir -p "$log_dir" && helper strip "$capture" "$log_dir/sirf.pgl"
# The replay takes the running receiver's place.
: >"$work/replay.out"
helper replay "$kvgps" "$KVGPS_HOME/dev" "$log_dir/sirf.pgl" "$work/replay.nmea" >"$work/replay.out" 2>&1 &
replay_pid=$!
pids+=($replay_pid)
SECONDS=0
until grep -q ready "$work/replay.out"; do
  kill -0 "$replay_pid" 2>/dev/null && [ "$SECONDS" -lt "$wait_bound" ] ||
    { fail "the replay's reader did not start: $(<"$work/replay.out")"; break; }
  sleep 0.1
done
"$kvgps" play sirf.pgl >/dev/null || fail "kvgps play"
wait "$replay_pid" || fail "the replayed capture: $(<"$work/replay.out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "virtual ports, gpsd on a port, and both streams carry what the engine stored"
