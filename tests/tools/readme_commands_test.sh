#!/usr/bin/env bash
# The README's "Using it" commands, taken from the README itself and run as
# listed, in order, on a fresh home with the programs on PATH; each result
# is checked.
#
# usage: readme_commands_test.sh BIN_DIR README
set -u

bin=${1:?usage: readme_commands_test.sh BIN_DIR README}
readme=${2:?usage: readme_commands_test.sh BIN_DIR README}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvgps-readme-XXXXXX")
export KVGPS_HOME="$work/home"
export KVGPS_SYSFS_ROOT="$work/sysfs"
export PATH="$bin:$PATH"
mkdir -p "$KVGPS_SYSFS_ROOT"
cleanup() {
  kvgps kill >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

# The indented block after "These commands run as listed", comments cut.
mapfile -t commands < <(awk '
  /These commands run as listed/ { found = 1; next }
  found && /^    [^ ]/ { started = 1; sub(/^    /, ""); sub(/ +#.*$/, ""); print; next }
  started { exit }' "$readme")
[ ${#commands[@]} -ge 5 ] || { echo "FAIL: no command block in $readme" >&2; exit 1; }

# What each command must answer: exit code and a pattern of its output
# (stdout and stderr together). Status is 3 only before any engine ran.
expect() {
  case "$1" in
    "kvgps status") [ "$seen_engine" ] && echo "0|engine: running" || echo "3|engine: not running" ;;
    "kvgps models") echo "0| 0  Simulator" ;;
    "kvgps ports Simulator") echo "0|Berlin" ;;
    "kvgps select Simulator Berlin") echo "0|selected Simulator, Berlin" ;;
    "kvgps on") echo "0|receiver on \(Simulator, Berlin\)" ;;
    # Not on a terminal here, so one JSON line per fix: near Berlin.
    "kvgps watch --count 3") echo '0|"lat":52[45][0-9]{4},"lon":13[34][0-9]{4}' ;;
    "kvgps sound off") echo "0|sound mode off" ;;
    kvgps-reg\ query*) echo "0|Device +REG_SZ +Simulator" ;;
    "kvgps off") echo "0|receiver off" ;;
    "kvgps kill") echo "0|engine ended" ;;
    *) echo "unknown" ;;
  esac
}

failures=0
seen_engine=
for command in "${commands[@]}"; do
  want=$(expect "$command")
  if [ "$want" = unknown ]; then
    echo "FAIL: the README lists '$command', which this test does not know" >&2
    failures=$((failures + 1))
    continue
  fi
  out=$(eval "$command" 2>&1)
  rc=$?
  if [ "$rc" -ne "${want%%|*}" ] || ! [[ $out =~ ${want#*|} ]]; then
    echo "FAIL: '$command' exited $rc (expected ${want%%|*}), output: $out" >&2
    failures=$((failures + 1))
  fi
  [ "$command" = "kvgps on" ] && seen_engine=yes
done

# Every registry recipe of the README works again when its value is
# already there, as it is for a user who follows it a second time.
mapfile -t recipes < <(grep -E '^    kvgps-reg add ' "$readme" | sed -E 's/^    //; s/ +#.*$//')
[ ${#recipes[@]} -ge 1 ] || { echo "FAIL: no kvgps-reg recipe in $readme" >&2; failures=$((failures + 1)); }
for recipe in "${recipes[@]}"; do
  for time in first second; do
    out=$(eval "$recipe" 2>&1 </dev/null)
    rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "FAIL: '$recipe' the $time time exited $rc: $out" >&2
      failures=$((failures + 1))
    fi
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures of ${#commands[@]} README commands failed" >&2
  exit 1
fi
echo "all ${#commands[@]} README commands did what the README says"
