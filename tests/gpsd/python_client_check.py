#!/usr/bin/env python3
"""Our JSON reports as Debian's python3-gps client library reads them.

A local socket plays the engine's service: it greets with our VERSION, takes
the client's ?WATCH request and sends our sample reports. The client must read
every report into the values the sample fix holds, and its request must parse
with our reader.

usage: python_client_check.py PROBE   (the built gpsd_protocol_probe)
"""
import json
import math
import socket
import subprocess
import sys
import threading

try:
    import gps
except ImportError:
    print("SKIP: python3-gps is not installed (apt-get install python3-gps)")
    sys.exit(0)

failures = []


def check(what, got, expected):
    same = (math.isclose(got, expected, abs_tol=1e-9)
            if isinstance(expected, float) and isinstance(got, (int, float)) else got == expected)
    if not same:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


probe = sys.argv[1]
reports = subprocess.run([probe, "reports"], check=True, capture_output=True).stdout
lines = reports.split(b"\r\n")
check("report stream ends with CR LF", lines.pop(), b"")

# Every line is a JSON object that a strict reader takes, within the
# protocol's 1536-byte limit.
for line in lines:
    check("line is ASCII", line.isascii(), True)
    check("line fits the limit", len(line) + 2 <= 1536, True)
    json.loads(line)

# The client library over a socket, as a program uses it.
server = socket.create_server(("127.0.0.1", 0))
requests = []


def serve():
    conn, _ = server.accept()
    with conn:
        conn.sendall(lines[0] + b"\r\n")
        requests.append(conn.recv(4096))
        conn.sendall(b"".join(line + b"\r\n" for line in lines[1:]))


thread = threading.Thread(target=serve, daemon=True)
thread.start()
client = gps.gps(host="127.0.0.1", port=str(server.getsockname()[1]),
                 mode=gps.WATCH_ENABLE | gps.WATCH_JSON)
thread.join(timeout=10)

received = {}
for expected_class in ["VERSION", "TPV", "SKY", "TPV", "DEVICES", "ERROR", "POLL"]:
    report = client.next()
    check("report class", report["class"], expected_class)
    if expected_class == "TPV" and "TPV" not in received:
        fix = client.fix
        check("TPV mode", fix.mode, gps.MODE_3D)
        check("TPV time", fix.time, "2005-06-09T14:34:55.280Z")
        check("TPV latitude", fix.latitude, 46.49834)
        check("TPV longitude", fix.longitude, 7.56739)
        check("TPV altitude", fix.altitude, 1344.0)
        check("TPV altMSL", fix.altMSL, 1344.0)
        check("TPV speed", fix.speed, 2.778)
        check("TPV track", fix.track, 10.0)
        check("TPV without error estimates", math.isnan(fix.eph), True)
    elif expected_class == "TPV":
        fix = client.fix
        check("2D TPV mode", fix.mode, gps.MODE_2D)
        check("2D TPV latitude", fix.latitude, -33.86882)
        check("2D TPV longitude", fix.longitude, -151.2093)
        check("2D TPV altHAE", fix.altHAE, -7.0)
        check("2D TPV speed", fix.speed, 33.333)
        check("2D TPV track unknown", math.isnan(fix.track), True)
    elif expected_class == "SKY":
        sats = [(s.PRN, s.elevation, s.azimuth, s.ss, s.used) for s in client.satellites]
        check("SKY satellites", sats,
              [(23, 6, 84, 0, False), (8, 66, 189, 45, True), (27, 71, 76, 43, True)])
        check("SKY hdop", client.hdop, 2.4)
        check("SKY used count", client.satellites_used, 2)
    elif expected_class == "VERSION":
        check("VERSION protocol", (report["proto_major"], report["proto_minor"]), (3, 14))
        check("VERSION release", report["release"], "0.1")
    elif expected_class == "ERROR":
        check("ERROR message", report["message"], "Unrecognized request '?\x01\"\\\ufffd\ufffd'")
    elif expected_class == "POLL":
        check("POLL devices", report["active"], 1)
        check("POLL fix", report["tpv"][0]["lat"], 46.49834)
        check("POLL sky", len(report["sky"][0]["satellites"]), 3)
    received[expected_class] = report
client.close()

# The request the client sent parses as what it means.
check("client sent a request", len(requests), 1)
parsed = subprocess.run([probe, "requests"], input=b"".join(requests), check=True,
                        capture_output=True).stdout.decode()
check("client request", parsed, "WATCH enable=1 json=1\n")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
