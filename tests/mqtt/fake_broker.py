"""A broker that misbehaves, on 127.0.0.1:PORT, for the publisher's tests.

usage: fake_broker.py PORT MODE COUNT_FILE

MODE:
  silent   answers CONNECT with CONNACK, then reads everything and answers
           nothing: no PUBACK, no PINGRESP
  close    answers CONNECT with CONNACK and closes the connection
  garbage  answers CONNECT with bytes that are no MQTT packet
COUNT_FILE gets "connections publishes" after every change, for the test.
"""
import socket
import sys

CONNACK_V5 = b"\x20\x03\x00\x00\x00"


def read_packet(conn, buf):
    """One packet's type from the stream, or None at its end."""
    while True:
        if len(buf) >= 2:
            length, shift, i = 0, 0, 1
            while i < len(buf) and i < 5:
                length |= (buf[i] & 0x7F) << shift
                shift += 7
                if not buf[i] & 0x80:
                    if len(buf) >= i + 1 + length:
                        kind = buf[0] >> 4
                        del buf[: i + 1 + length]
                        return kind
                    break
                i += 1
        chunk = conn.recv(65536)
        if not chunk:
            return None
        buf += chunk


def main():
    port, mode, count_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    connections = publishes = 0

    def report():
        with open(count_file + ".tmp", "w") as f:
            f.write("%d %d\n" % (connections, publishes))
        import os
        os.replace(count_file + ".tmp", count_file)

    report()
    while True:
        conn, _ = server.accept()
        connections += 1
        report()
        buf = bytearray()
        try:
            if read_packet(conn, buf) != 1:  # CONNECT
                conn.close()
                continue
            if mode == "garbage":
                conn.sendall(b"\xf0\xff\xff\xff\xff\x7fnot mqtt at all")
                conn.recv(65536)
            elif mode == "close":
                conn.sendall(CONNACK_V5)
            else:
                conn.sendall(CONNACK_V5)
                while True:
                    kind = read_packet(conn, buf)
                    if kind is None:
                        break
                    if kind == 3:
                        publishes += 1
                        report()
        except OSError:
            pass
        conn.close()


if __name__ == "__main__":
    main()
