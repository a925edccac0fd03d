#!/usr/bin/env python3
"""Attacks on a real engine by another program of the same user and by
another local user (uid 65534 and 65533, through setpriv), kept as tests.

usage: hostile_engine_test.py BIN_DIR CASE

Each CASE starts its own engines in a fresh home of its own and checks that
the attack fails: a mode set through a planted link, a FIFO that blocks the
engine, a recording written through a link or over another log, logs left
busy by a killed engine, places of a shared service taken by one user, a
virtual port left in a reader's terminal mode, and the small ones (the
starter's descriptors, values of the wrong kind, a
port path that cannot be made).

Quiet while all goes well: a failed check prints FAIL with what was seen
and the script exits 1; "SKIP:" leads a case that cannot run here. Every
wait lasts until the awaited thing happens, within a bound meant for a busy
machine.
"""
import calendar
import contextlib
import os
import shutil
import signal
import socket
import sqlite3
import stat
import subprocess
import sys
import tempfile
import termios
import time

BOUND = 60  # seconds any awaited thing may take on a busy machine
ENGINE_KEY = r"HKLM\SOFTWARE\Kavrin\GPS Engine"
LOG_FOLDER = "fs/My Documents/GPS Log"
NOBODY = 65534
OTHER = 65533  # a second other user; needs no name to exist

failures = []


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    failures.append(text)


def skip(text):
    print("SKIP: " + text)
    sys.exit(0)


def until(condition, bound=BOUND):
    """Waits until condition() holds; its last answer."""
    deadline = time.monotonic() + bound
    while True:
        answer = condition()
        if answer or time.monotonic() > deadline:
            return answer
        time.sleep(0.05)


def can_be_other_user():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def as_user(uid, argv):
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + argv


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """A fresh home with its own runtime folder, and the engines started in it."""

    def __init__(self, bin_dir):
        self.bin = bin_dir
        self.work = tempfile.mkdtemp(prefix="kvgps-attack-")
        os.chmod(self.work, 0o755)  # other users reach the folders made for them
        self.home = os.path.join(self.work, "home")
        run = os.path.join(self.work, "run")
        os.mkdir(run, 0o700)
        os.makedirs(os.path.join(self.work, "sysfs"))
        self.env = dict(os.environ, KVGPS_HOME=self.home, XDG_RUNTIME_DIR=run,
                        KVGPS_SYSFS_ROOT=os.path.join(self.work, "sysfs"))
        self.env.pop("KVGPS_EVENT_LOG", None)
        self.engines = []
        self.err_paths = []
        self.reg("GpsdPort", "REG_DWORD", "0")  # no clash with the machine's own service

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def log_folder(self):
        return os.path.join(self.home, LOG_FOLDER)

    def run(self, argv, timeout=BOUND, **kw):
        try:
            p = subprocess.run(argv, env=self.env, capture_output=True, text=True,
                               timeout=timeout, **kw)
            return p.returncode, p.stdout, p.stderr
        except subprocess.TimeoutExpired:
            return None, "", "timed out after %d s" % timeout

    def kvgps(self, *args, timeout=BOUND):
        return self.run([os.path.join(self.bin, "kvgps")] + list(args), timeout=timeout)

    def reg(self, name, kind, data):
        rc, out, err = self.run([os.path.join(self.bin, "kvgps-reg"), "add", ENGINE_KEY,
                                 "/v", name, "/t", kind, "/d", data, "/f"])
        if rc != 0:
            raise SystemExit("FAIL: cannot store %s: %s%s" % (name, out, err))

    def start_engine(self, umask=None, pass_fds=()):
        """Starts a lasting engine; its process once clients reach it (None if never)."""
        err_path = self.path("engine%d.err" % len(self.err_paths))
        self.err_paths.append(err_path)
        old = os.umask(umask) if umask is not None else None
        try:
            with open(err_path, "w") as err:
                p = subprocess.Popen([os.path.join(self.bin, "kvgpseng"), "GPSPERSISTENT"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=err,
                                     pass_fds=pass_fds)
        finally:
            if old is not None:
                os.umask(old)
        self.engines.append(p)
        if not until(lambda: self.kvgps("status", timeout=BOUND)[0] == 0 or p.poll() is not None):
            fail("no engine answered within %d s; it said: %s" % (BOUND, self.engine_said()))
            return None
        return p if p.poll() is None else None

    def engine_said(self):
        text = ""
        for path in self.err_paths:
            with open(path, errors="replace") as f:
                text += f.read()
        return text

    def stop_engine(self):
        self.kvgps("kill", timeout=BOUND)
        for p in self.engines:
            try:
                p.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self.engines = []

    def close(self):
        for p in self.engines:
            if p.poll() is None:
                p.kill()
                p.wait()
        subprocess.run(["rm", "-rf", self.work])


@contextlib.contextmanager
def home(bin_dir):
    h = Home(bin_dir)
    try:
        yield h
    finally:
        h.close()


@contextlib.contextmanager
def racer(uid, code, *args):
    """Runs a Python loop `code` as user `uid` until the block ends."""
    p = subprocess.Popen(as_user(uid, [sys.executable, "-c", code] + list(args)),
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        yield p
    finally:
        p.kill()
        p.wait()


def driver_on(h):
    """A receiver that can record, running (an outside driver that pushes nothing)."""
    h.kvgps("select", "NMEA 0183v2 Driver", "Ext Driver")
    rc, out, err = h.kvgps("on")
    if rc != 0:
        fail("the driver receiver did not start: %s%s" % (out, err))
        return False
    return True


def logs(h):
    folder = h.log_folder()
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


# --- 1: the NMEA socket's folder and mode ---------------------------------

SWAP_IN_LINK = r"""
import os, sys
sock, victim = sys.argv[1], sys.argv[2]
tmp = sock + ".swap"
while True:
    try:
        os.symlink(victim, tmp)
        os.rename(tmp, sock)
    except OSError:
        try: os.unlink(tmp)
        except OSError: pass
"""


def case_socket_folder(bin_dir):
    cases = [  # folder mode, folder owner, what the engine says (None: served)
        (0o777, None, "may be written by other users and is not sticky"),
        (0o770, None, "may be written by other users and is not sticky"),
        (0o1777, None, None),
        (0o700, None, None),
        (0o755, NOBODY, "belongs to"),
        (0o1777, NOBODY, "belongs to"),
    ]
    for mode, owner, said in cases:
        if owner is not None and os.geteuid() != 0:
            print("(folder of uid %d skipped: needs root)" % owner)
            continue
        with home(bin_dir) as h:
            folder = h.path("share")
            os.mkdir(folder)
            os.chmod(folder, mode)
            if owner is not None:
                os.chown(folder, owner, owner)
            sock = os.path.join(folder, "nmea.sock")
            h.reg("NmeaSocket", "REG_SZ", sock)
            what = "folder %o of %s" % (mode, "uid %d" % owner if owner else "ours")
            # A restrictive umask must not cut the socket's mode.
            if not h.start_engine(umask=0o077):
                continue
            if said is None:
                st = os.lstat(sock) if os.path.lexists(sock) else None
                if st is None or not stat.S_ISSOCK(st.st_mode):
                    fail("%s: no socket; engine said: %s" % (what, h.engine_said()))
                elif stat.S_IMODE(st.st_mode) != 0o666:
                    fail("%s: socket mode %o, not 666" % (what, stat.S_IMODE(st.st_mode)))
            else:
                if os.path.lexists(sock):
                    fail("%s: the engine made its socket there" % what)
                if not until(lambda: said in h.engine_said()):
                    fail("%s: the engine did not say \"%s\": %s" % (what, said, h.engine_said()))
            h.stop_engine()

    # The attack itself: another user swaps a link to a private file of ours
    # in at the socket's path while engines start, again and again.
    if not can_be_other_user():
        print("(the link swap by another user skipped: needs root and setpriv)")
        return
    with home(bin_dir) as h:
        folder = h.path("open")
        os.mkdir(folder)
        os.chmod(folder, 0o777)
        victim = h.path("private")
        with open(victim, "w") as f:
            f.write("ours alone\n")
        os.chmod(victim, 0o600)
        sock = os.path.join(folder, "nmea.sock")
        h.reg("NmeaSocket", "REG_SZ", sock)
        with racer(NOBODY, SWAP_IN_LINK, sock, victim):
            for _ in range(8):
                if not h.start_engine():
                    break
                h.stop_engine()
                if stat.S_IMODE(os.stat(victim).st_mode) != 0o600:
                    fail("another user's link made the engine change %s to %o" %
                         (victim, stat.S_IMODE(os.stat(victim).st_mode)))
                    break


# --- 2: FIFOs where a file is expected ------------------------------------

SWAP_FIFO = r"""
import os, sys
folder, name = sys.argv[1], sys.argv[2]
path = os.path.join(folder, name)
while True:
    for kind in ("fifo", "file"):
        tmp = path + "." + kind
        try:
            if kind == "fifo":
                os.mkfifo(tmp)
            else:
                with open(tmp, "w") as f: f.write("$GPGGA,\r\n" * 10)
            os.rename(tmp, path)
        except OSError:
            pass
"""


def case_fifo(bin_dir):
    with home(bin_dir) as h:
        os.makedirs(h.log_folder())
        fifo = os.path.join(h.log_folder(), "GPS20030701164734-60.pgl")
        os.mkfifo(fifo)
        target = os.path.join(h.log_folder(), "GPS20030701164735-60.pgl")
        with open(target, "w") as f:
            f.write("$GPGGA,\r\n")
        os.symlink(target, os.path.join(h.log_folder(), "GPS20030701164736-60.pgl"))
        # The log device named by the registry, at start: a FIFO.
        h.reg("Device", "REG_SZ", "Log")
        h.reg("Option", "REG_SZ", r"\My Documents\GPS Log\GPS20030701164734-60.pgl")
        h.reg("Enabled", "REG_DWORD", "1")
        if not h.start_engine():
            return
        # The start posted the receiver's switch-on; the engine must still answer.
        rc, out, err = h.kvgps("status")
        if rc != 0:
            fail("a FIFO as the log device's option at start: status %s %s%s" % (rc, out, err))
        # And on GPSM_SETRUNNING: a FIFO, then a link, are refused.
        for name in ("GPS20030701164734-60.pgl", "GPS20030701164736-60.pgl"):
            h.kvgps("off")
            h.reg("Option", "REG_SZ", "\\My Documents\\GPS Log\\" + name)
            h.stop_engine()
            if not h.start_engine():
                return
            rc, out, err = h.kvgps("on")
            if rc == 0:
                fail("the log device ran on %s: %s" % (name, out))
            rc, out, err = h.kvgps("status")
            if rc != 0:
                fail("after 'on' with %s the engine does not answer: %s" % (name, err))
        h.stop_engine()

    # A replay whose file is swapped between a FIFO and a file meanwhile.
    if not can_be_other_user():
        print("(the replay swap skipped: needs root and setpriv)")
        return
    with home(bin_dir) as h:
        folder = h.log_folder()
        os.makedirs(folder)
        os.chmod(folder, 0o777)  # another program may write in the log folder
        if not h.start_engine() or not driver_on(h):
            return
        name = "GPS20030701164734-60.pgl"
        with racer(NOBODY, SWAP_FIFO, folder, name):
            until(lambda: os.path.lexists(os.path.join(folder, name)))
            for i in range(30):
                h.kvgps("play", name, timeout=BOUND)
                rc, out, err = h.kvgps("stop-play", timeout=BOUND)
                if rc is None or h.kvgps("status")[0] != 0:
                    fail("replay %d of a swapped FIFO: the engine stopped answering" % i)
                    break


# --- 3: recording through planted links -----------------------------------

def plant_links(folder, target, seconds):
    now = time.time()
    for s in range(seconds):
        stamp = time.strftime("%Y%m%d%H%M%S", time.localtime(now + s))
        for tail in ("busy", "0"):
            path = os.path.join(folder, "GPS%s-%s.pgl" % (stamp, tail))
            with contextlib.suppress(FileExistsError):
                os.symlink(target, path)


def case_record_links(bin_dir):
    with home(bin_dir) as h:
        victim = h.path("victim")
        with open(victim, "w") as f:
            f.write("precious\n")
        os.makedirs(h.log_folder())
        if not h.start_engine() or not driver_on(h):
            return
        plant_links(h.log_folder(), victim, 20)
        planted = set(logs(h))
        rc, out, err = h.kvgps("record", "start")
        if rc != 0:
            fail("record start among planted links: %s%s" % (out, err))
        h.kvgps("record", "stop")
        with open(victim) as f:
            if f.read() != "precious\n":
                fail("recording wrote through a planted link into %s" % victim)
        made = [n for n in logs(h) if n not in planted]
        if len(made) != 1 or os.path.islink(os.path.join(h.log_folder(), made[0])):
            fail("the recording among planted links: %s" % made)
        for name in planted:
            if not os.path.islink(os.path.join(h.log_folder(), name)):
                fail("planted %s was replaced" % name)
        h.stop_engine()

    with home(bin_dir) as h:
        outside = h.path("outside")
        os.makedirs(outside)
        os.makedirs(os.path.dirname(h.log_folder()))
        os.symlink(outside, h.log_folder())
        if not h.start_engine() or not driver_on(h):
            return
        rc, out, err = h.kvgps("record", "start")
        if rc == 0:
            fail("recording into a log folder that leads out: %s" % out)
            h.kvgps("record", "stop")
        if os.listdir(outside):
            fail("files made outside the file system: %s" % os.listdir(outside))


# --- 4: recordings of one second, recordings a killed engine left ---------

def case_same_second(bin_dir):
    with home(bin_dir) as h:
        if not h.start_engine() or not driver_on(h):
            return
        for i in range(3):
            rc, out, err = h.kvgps("record", "start")
            if rc != 0:
                fail("record start %d: %s%s" % (i, out, err))
            h.kvgps("record", "stop")
        made = logs(h)
        if len(made) != 3 or any("busy" in n for n in made):
            fail("three recordings in a row left %s" % made)


def case_busy_after_kill(bin_dir):
    with home(bin_dir) as h:
        engine = h.start_engine()
        if not engine or not driver_on(h):
            return
        rc, out, err = h.kvgps("record", "start")
        if rc != 0:
            fail("record start: %s%s" % (out, err))
            return
        busy = [n for n in logs(h) if n.endswith("-busy.pgl")]
        if len(busy) != 1:
            fail("no busy log while recording: %s" % logs(h))
            return
        engine.send_signal(signal.SIGKILL)
        engine.wait()
        path = os.path.join(h.log_folder(), busy[0])
        with open(path, "rb") as f:
            data = f.read()
        header = data.find(b"$PKVN103,")
        if header < 0:
            fail("the log has no time stamp: %r" % data[:200])
            return
        stamp = data[header + 9:header + 22].decode()  # UTC yymmdd,hhmmss
        start = calendar.timegm(time.strptime(stamp, "%y%m%d,%H%M%S"))
        os.utime(path, (start + 42, start + 42))
        h.engines = []
        if not h.start_engine():
            return
        finished = busy[0].replace("busy", "42")
        if not until(lambda: finished in logs(h)):
            fail("the busy log was not finished as %s: %s" % (finished, logs(h)))
            return
        with open(os.path.join(h.log_folder(), finished), "rb") as f:
            if f.read() != data:
                fail("finishing the log changed its bytes")


# --- 5: fair shares of the JSON service and the NMEA stream ---------------

HOLD = r"""
import socket, sys, time
port, count, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    if kind == "json":
        s.sendall(b'?WATCH={"enable":false};\n')
    held.append(s)
print("held", flush=True)
time.sleep(3600)
"""

CHURN = r"""
import socket, sys
port = int(sys.argv[1])
while True:
    try:
        socket.create_connection(("127.0.0.1", port)).close()
    except OSError:
        pass
"""


def json_admitted(port):
    """Whether a new connection of ours is served (greeted, not refused)."""
    with socket.create_connection(("127.0.0.1", port), timeout=BOUND) as s:
        data = b""
        while b"\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        return b'"class":"VERSION"' in data


def count_served_json(port, uid, count):
    """Connects `count` times as `uid`; how many were greeted rather than refused."""
    code = r"""
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
held, served = [], 0
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    line = b""
    while b"\n" not in line:
        chunk = s.recv(4096)
        if not chunk: break
        line += chunk
    served += b'"VERSION"' in line
    held.append(s)
print(served, flush=True)
sys.stdin.read()
"""
    p = subprocess.Popen(as_user(uid, [sys.executable, "-c", code, str(port), str(count)]),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    return p, int(line) if line.strip() else -1


def case_fair_shares(bin_dir):
    if not can_be_other_user():
        skip("fair shares need other users (root and setpriv)")
    with home(bin_dir) as h:
        port, nmea_port = free_port(), free_port()
        h.reg("GpsdPort", "REG_DWORD", str(port))
        h.reg("NmeaTcpPort", "REG_DWORD", str(nmea_port))
        if not h.start_engine():
            return
        # One other user asks for every place; another still gets its share.
        greedy, served = count_served_json(port, NOBODY, 40)
        second, served2 = count_served_json(port, OTHER, 6)
        try:
            if served > 4:
                fail("one other user holds %d places of the JSON service" % served)
            if served2 != 4:
                fail("a second other user got %d places, not its 4" % served2)
            if not json_admitted(port):
                fail("the engine's own user was refused")
        finally:
            for p in (greedy, second):
                p.kill()
                p.wait()
        # A churn of connections that close at once does not lock us out.
        with racer(NOBODY, CHURN, str(port)), racer(NOBODY, CHURN, str(port)):
            refused = sum(not json_admitted(port) for _ in range(5))
            if refused:
                fail("%d of 5 own clients refused during another user's churn" % refused)
        # A connection that never completes a request is closed in time.
        with socket.create_connection(("127.0.0.1", port)) as idle:
            idle.sendall(b"?WATCH={")
            idle.settimeout(BOUND)
            data = b""
            try:
                while True:
                    chunk = idle.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                fail("a connection without a whole request was kept %d s" % BOUND)

        # The NMEA stream: other users' connections beyond their share are
        # closed at once.
        code = r"""
import select, socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
closed, deadline = set(), time.monotonic() + 60
while len(closed) < count - 4 and time.monotonic() < deadline:
    for s in select.select([s for s in socks if s not in closed], [], [], 1)[0]:
        if not s.recv(4096, socket.MSG_PEEK): closed.add(s)
print(count - len(closed), flush=True)
sys.stdin.read()
"""
        procs = []
        try:
            for uid in (NOBODY, OTHER):
                p = subprocess.Popen(as_user(uid, [sys.executable, "-c", code, str(nmea_port), "7"]),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                procs.append(p)
                kept = p.stdout.readline().strip()
                if kept != "4":
                    fail("uid %d holds %s places of the NMEA stream, not 4" % (uid, kept))
        finally:
            for p in procs:
                p.kill()
                p.wait()


# --- 6: a virtual port keeps no reader's terminal settings ----------------

def case_virtual_port(bin_dir):
    with home(bin_dir) as h:
        h.reg("VirtualPorts", "REG_DWORD", "1")
        if not h.start_engine():
            return
        port = os.path.join(h.home, "dev", "ttyGPS0")
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(fd)
        attrs[3] |= termios.ICANON | termios.ECHO
        attrs[1] |= termios.OPOST | termios.ONLCR
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        os.write(fd, b"typed by the first reader\n")
        os.close(fd)

        def raw_again():
            fd = os.open(port, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                a = termios.tcgetattr(fd)
                return not (a[3] & (termios.ICANON | termios.ECHO)) and not (a[1] & termios.OPOST)
            finally:
                os.close(fd)
        if not until(raw_again, bound=30):
            fail("the next reader of the port gets the last reader's canonical mode and echo")


# --- 7: the small ones ----------------------------------------------------

def engine_fds(pid):
    folder = "/proc/%d/fd" % pid
    found = set()
    for name in os.listdir(folder):
        with contextlib.suppress(OSError):
            found.add(os.readlink(os.path.join(folder, name)))
    return found


def case_small(bin_dir):
    # The starter's descriptors.
    with home(bin_dir) as h:
        r, w = os.pipe()
        engine = h.start_engine(pass_fds=(w,))
        os.close(w)
        if engine:
            pipe = os.readlink("/proc/self/fd/%d" % r)
            if pipe in engine_fds(engine.pid):
                fail("the lasting engine keeps its starter's pipe %s" % pipe)
        os.close(r)

    # A "GpsdPort" of the wrong kind is said once.
    with home(bin_dir) as h:
        h.reg("GpsdPort", "REG_SZ", "2947")
        if h.start_engine():
            said = h.engine_said().count("\"GpsdPort\" is no REG_DWORD")
            if said != 1:
                fail("a GpsdPort of the wrong kind said %d times: %s" % (said, h.engine_said()))

    # kvgps ports --virtual says when the home's paths cannot be made.
    for plant in ("dev-link", "port-file"):
        with home(bin_dir) as h:
            h.reg("VirtualPorts", "REG_DWORD", "1")
            os.makedirs(h.home, exist_ok=True)
            if plant == "dev-link":
                os.makedirs(h.path("elsewhere"))
                os.symlink(h.path("elsewhere"), os.path.join(h.home, "dev"))
                said = "is a link"
            else:
                os.makedirs(os.path.join(h.home, "dev"), mode=0o700)
                with open(os.path.join(h.home, "dev", "ttyGPS0"), "w") as f:
                    f.write("in the way")
                said = "is in the way"
            if not h.start_engine():
                continue
            rc, out, err = h.kvgps("ports", "--virtual")
            if said not in out or "/dev/pts/" not in out:
                fail("ports --virtual with a %s: %s%s" % (plant, out, err))
            if plant == "port-file" and "is no link" not in h.engine_said():
                fail("the engine did not say why the port's path is not made: %s" %
                     h.engine_said())

    # An "Option" of an odd byte count is shown as bytes.
    with home(bin_dir) as h:
        h.reg("Device", "REG_SZ", "NMEA 0183v2 Driver")
        h.reg("Option", "REG_SZ", "MARK")
        db = sqlite3.connect(os.path.join(h.home, "registry.sqlite3"))
        db.execute("UPDATE vals SET data = ? WHERE data = ?",
                   (b"COM1:\x00\x00", "MARK\0".encode("utf-16-le")))
        db.commit()
        db.close()
        rc, out, err = h.kvgps("status")
        if "option: (not text: 7 bytes 43 4f 4d 31 3a 00 00)" not in out:
            fail("an odd-length Option shows as: %s" % out)


CASES = {
    "socket-folder": case_socket_folder,
    "fifo": case_fifo,
    "record-links": case_record_links,
    "same-second": case_same_second,
    "busy-after-kill": case_busy_after_kill,
    "fair-shares": case_fair_shares,
    "virtual-port": case_virtual_port,
    "small": case_small,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit("usage: hostile_engine_test.py BIN_DIR {%s}" % "|".join(CASES))
    CASES[sys.argv[2]](sys.argv[1])
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        sys.exit(1)
    print("all checks of %s passed" % sys.argv[2])
