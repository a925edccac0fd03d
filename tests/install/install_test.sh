#!/usr/bin/env bash
# An install as a user makes one: `cmake --install` into a prefix of its own,
# then what the desktop and outside programs see of it.
#
# usage: install_test.sh BUILD_DIR LIBDIR [CC [CFLAGS]]
#   LIBDIR: the library folder below the prefix, e.g. lib; CC and CFLAGS
#   build the C program (an instrumented build's library wants its
#   sanitizer's runtime in the program that loads it).
#
# Checks the files and where they land, the desktop entry and the user unit
# with the desktop's own tools, a C program built against the installed
# header and pkg-config file, and the installed engine run from its
# installed path, found by a client that lives in another folder. Prints
# every failed check and exits non-zero when there was one; "SKIP:" and 77
# when a tool it needs is missing. No engine outlives the script.
set -u

build=${1:?usage: install_test.sh BUILD_DIR LIBDIR [CC [CFLAGS]]}
libdir=${2:?usage: install_test.sh BUILD_DIR LIBDIR [CC [CFLAGS]]}
cc=${3:-cc}
cflags=${4:-}
for tool in desktop-file-validate systemd-analyze pkg-config "$cc"; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup-deps.sh)"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-install-XXXXXX")
prefix="$work/prefix with space"
elsewhere="$work/elsewhere"
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"  # empty: the host's serial ports stay out
export XDG_RUNTIME_DIR="$work/run"     # the engine's sockets go with the home
unset KVGPS_PROGRAM_DIR
mkdir -p "$KVGPS_SYSFS_ROOT" "$elsewhere" && mkdir -m 700 "$XDG_RUNTIME_DIR"

engine_pid=
applet_pid=
cleanup() {
  [ -n "$applet_pid" ] && kill -KILL "$applet_pid" 2>/dev/null
  [ -x "$prefix/bin/kvgpseng" ] && "$prefix/bin/kvgpseng" GPSKILL >/dev/null 2>&1
  [ -n "$engine_pid" ] && kill -KILL "$engine_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- the install ------------------------------------------------------------
if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "FAIL: cmake --install: $out" >&2
  exit 1
fi
install_out=$out
# A library folder the loader does not search is named, with the remedy.
[[ $install_out == *"$prefix/$libdir is no folder the loader searches"*"-Wl,-rpath,$prefix/$libdir"* ]] ||
  fail "the install does not say how programs find the library: $install_out"
for file in bin/kvgpseng bin/kvgps bin/kvgps-reg bin/kavrin-gps "$libdir/libkvgpscpl.so" \
            "$libdir/kvgps/libkvgps-mqtt.so" \
            include/kvgpscpl.h "$libdir/pkgconfig/kvgpscpl.pc" \
            share/applications/kavrin-gps.desktop \
            share/icons/hicolor/scalable/apps/kavrin-gps.svg lib/systemd/user/kvgpseng.service; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for program in kvgpseng kvgps kvgps-reg kavrin-gps; do
  [ -x "$prefix/bin/$program" ] || fail "not a program: bin/$program"
done

# --- the desktop entry --------------------------------------------------------
entry="$prefix/share/applications/kavrin-gps.desktop"
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
grep -qx 'Name=GPS' "$entry" || fail "the entry is not named GPS"
grep -qxF "Exec=\"$prefix/bin/kvgps\" settings" "$entry" ||
  fail "the entry does not run the installed kvgps settings: $(grep ^Exec= "$entry")"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$icon" ] || fail "the entry's icon is not installed: $icon"

# --- the user unit ------------------------------------------------------------
unit="$prefix/lib/systemd/user/kvgpseng.service"
grep -qxF "ExecStart=\"$prefix/bin/kvgpseng\" GPSPERSISTENT" "$unit" ||
  fail "the unit does not run the installed engine persistent: $(grep ^ExecStart= "$unit")"
# As the user manager loads it, offline: none needs to run, the private
# runtime folder above is enough.
out=$(systemd-analyze --user verify --man=no --generators=no "$unit" 2>&1) ||
  fail "systemd-analyze verify: $out"
# It checks what it starts: a unit naming a missing program must fail.
sed "s|/bin/kvgpseng|/bin/missing-engine|" "$unit" >"$work/kvgpseng.service"
systemd-analyze --user verify --man=no --generators=no "$work/kvgpseng.service" >/dev/null 2>&1 &&
  fail "systemd-analyze verify passes a unit whose program is missing"

# --- a C program built against the installed header and pkg-config file -----
cat >"$work/item.c" <<'C'
#include <kvgpscpl.h>
#include <stdio.h>

int main(void) {
  KVGPS_NEWCPLINFO info = {0};
  char name[4] = {0};
  int i;
  if (CPlApplet(0, CPL_INIT, 0, 0) != 1 || CPlApplet(0, CPL_GETCOUNT, 0, 0) != 1) return 1;
  CPlApplet(0, CPL_NEWINQUIRE, 0, (intptr_t)&info);
  for (i = 0; i < 3; ++i) name[i] = (char)info.szName[i];
  printf("%s %u\n", name, (unsigned)info.dwSize);
  return 0;
}
C
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
if flags=$(pkg-config --cflags --libs kvgpscpl 2>&1); then
  # pkg-config quotes the spaces of the prefix for the shell.
  if out=$(eval "'$cc'" -std=c99 -Wall -Werror $cflags -o "'$work/item'" "'$work/item.c'" "$flags" 2>&1); then
    out=$(LD_LIBRARY_PATH="$prefix/$libdir" "$work/item" 2>&1)
    [ "$out" = "GPS 468" ] || fail "the installed library's item: $out"
  else
    fail "cannot build against the installed header and library: $out"
  fi
  # As the install said: linked with the library's folder, it runs as is.
  if out=$(eval "'$cc'" -std=c99 -Wall -Werror $cflags -o "'$work/item-rpath'" "'$work/item.c'" \
             "$flags" "'-Wl,-rpath,$prefix/$libdir'" 2>&1); then
    out=$(env -u LD_LIBRARY_PATH "$work/item-rpath" 2>&1)
    [ "$out" = "GPS 468" ] || fail "the item linked with the library's folder: $out"
  else
    fail "cannot build against the installed header and library: $out"
  fi
else
  fail "pkg-config kvgpscpl: $flags"
fi

# --- the installed engine, found by a client from another folder ------------
# A copy of the client outside the install, run from yet another folder, as a
# user's own program would be: nothing beside it, a fresh home.
cp "$prefix/bin/kvgps" "$elsewhere/client"
cd "$work"
"$prefix/bin/kvgpseng" GPSPERSISTENT &
engine_pid=$!
for _ in $(seq 100); do
  "$elsewhere/client" status >/dev/null 2>&1 && break
  sleep 0.1
done
out=$("$elsewhere/client" select Simulator Berlin 2>&1) || fail "select from elsewhere: $out"
out=$("$elsewhere/client" on 2>&1) || fail "on from elsewhere: $out"
out=$("$elsewhere/client" watch --json --count 1 --interval 200 2>&1)
[[ $out =~ \"lat\":52[0-9]{5},\"lon\":13[0-9]{5} ]] ||
  fail "no fix near Berlin through the installed engine: $out"
[ "$(readlink "/proc/$engine_pid/exe")" = "$prefix/bin/kvgpseng" ] ||
  fail "the engine running is not the installed one"

# --- the settings item: the applet on its first page ------------------------
# What the desktop entry runs, from the client outside the install: it goes
# through the installed library, which finds the installed applet.
key='HKLM\SOFTWARE\Kavrin\GPS Engine'
"$prefix/bin/kvgps-reg" add "$key" /v LastPage /t REG_DWORD /d 2 /f >/dev/null ||
  fail "cannot store LastPage"
# The applet stays, and so would anything holding its output: to a file.
QT_QPA_PLATFORM=offscreen "$elsewhere/client" settings >"$work/settings.out" 2>&1 ||
  fail "settings: $(<"$work/settings.out")"
# Only the applet of this install: its program is inside the test's prefix.
applet_pid=
for _ in $(seq 100); do
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$prefix/bin/kavrin-gps" ] || continue
    applet_pid=${exe#/proc/}
    applet_pid=${applet_pid%/exe}
  done
  [ -n "$applet_pid" ] && break
  sleep 0.1
done
if [ -n "$applet_pid" ]; then
  kill "$applet_pid"
  applet_pid=
else
  fail "the installed applet did not start"
fi
out=$("$prefix/bin/kvgps-reg" query "$key" /v LastPage 2>&1)
[[ $out =~ REG_DWORD[[:space:]]+0x0+$ ]] || fail "the applet was not sent to its first page: $out"

out=$("$elsewhere/client" kill 2>&1) || fail "kill from elsewhere: $out"
wait "$engine_pid"
rc=$?
engine_pid=
[ "$rc" -eq 0 ] || fail "the installed engine ended with $rc"

[ "$failures" -eq 0 ] && echo "install: all checks passed"
exit $((failures > 0))
