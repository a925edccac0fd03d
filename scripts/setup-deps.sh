#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: apt-get runs only when a package is missing.
set -euo pipefail

# clang and its sanitizer runtimes: the test command's ThreadSanitizer
# build, and the fuzz targets.
packages=(
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev tzdata
  # The JSON service's reports read by the usual daemon's own clients: the
  # client library, gpspipe and cgps (cgps on a terminal that tmux keeps);
  # and the daemon itself, which a test points at a virtual serial port.
  python3-gps gpsd-clients tmux gpsd
  # The settings applet's widgets; its tests render offscreen and, once,
  # on a real X server (Xvfb, through Qt's xcb platform plugin).
  qt6-base-dev qt6-qpa-plugins xvfb
  # The desktop forms of the platform services talk to the system and
  # session buses through sd-bus; their tests run a private dbus-daemon.
  libsystemd-dev dbus-daemon
  # The engine's cues through the desktop's sound theme; the install test
  # checks the desktop entry and the user unit with the desktop's own tools.
  libcanberra-dev desktop-file-utils systemd
  # The engine turns its compiled-in PNG icons into a panel's pixels.
  libpng-dev
  # The NMEA stream's announcement through Avahi; its test runs a private
  # avahi-daemon and browses with avahi-browse.
  libavahi-client-dev avahi-daemon avahi-utils
  # The desktop's location service and its demo client, which the GeoClue
  # test runs against the engine's NMEA socket.
  geoclue-2.0 geoclue-2-demo
  # Positions for an MQTT broker through its client library; the tests run
  # the broker on loopback with its clients, and make certificates with
  # openssl.
  libmosquitto-dev mosquitto mosquitto-clients openssl
)
# Extra groups on request: "bench" (peer tools, and the peer daemon the JSON
# service is measured beside); "art" (what applet/art/make_art.py draws with,
# and npm, which brings the map's land data).
for group in "$@"; do
  case "$group" in
    bench) packages+=(valgrind) ;;
    # A node.js that came with its own npm conflicts with Debian's npm.
    art) packages+=(python3-pil python3-numpy)
         command -v npm >/dev/null || packages+=(npm) ;;
    *) echo "setup-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
  # The daemon is wanted as a program the tests start. The socket unit its
  # package enables would take port 2947, the engine's JSON service's, for
  # good: where this install enabled it, it goes off again.
  if [[ " ${missing[*]} " == *" gpsd "* ]] && [ -d /run/systemd/system ]; then
    systemctl disable --now gpsd.socket gpsd.service 2>/dev/null || true
  fi
  # Likewise the broker: the tests start their own, on ports of their own.
  if [[ " ${missing[*]} " == *" mosquitto "* ]] && [ -d /run/systemd/system ]; then
    systemctl disable --now mosquitto.service 2>/dev/null || true
  fi
fi
