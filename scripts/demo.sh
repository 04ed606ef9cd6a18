#!/usr/bin/env bash
# The main job: builds and installs setctl, lays out a sample installation
# directory under build/demo/ with the sample calculation programs of
# examples/, runs three sets there and shows what the run left behind.
#
#   scripts/demo.sh              silent mode (CONTROL.TXT holds "3 0")
#   scripts/demo.sh --operator   operator mode ("3 1"): progress lines and a
#                                pause after each set, answered at the terminal
set -euo pipefail
cd "$(dirname "$0")/.."

mode=silent
case "${1:-}" in
  "") ;;
  --operator) mode=operator ;;
  -h | --help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: scripts/demo.sh [--operator]" >&2
    exit 2
    ;;
esac

source scripts/ensure-tools.sh
setctl_ensure_tools

echo "== build (release preset) and install into build/release/prefix"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" \
  --target setctl setctl-cmd setctl-check setctl-report setctl-sweep \
  example_solver example_adder example_differences >/dev/null
prefix="$PWD/build/release/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

# The installation directory: C:\ZEMB\ is $SETCTL_DRIVE_C/ZEMB.
demo="$PWD/build/demo"
drive="$demo/drive"
zemb="$drive/ZEMB"
mkdir -p "$zemb"
cp -f build/release/examples/example_solver "$zemb/MOVRA.EXE"
cp -f build/release/examples/example_adder "$zemb/plexamund.exe"
cp -f build/release/examples/example_differences "$zemb/KESTU.exe"
crlf() { printf '%s\r\n' "$@"; }
crlf '1 2 3' >"$zemb/FSM1.TXT"
crlf '2' >"$zemb/D1.TXT"
crlf '1.5 2.5 3.5' >"$zemb/FSM2.TXT"
crlf '2' >"$zemb/D2.TXT"
crlf '4 5 6' >"$zemb/FSM3.TXT"
crlf '0.5' >"$zemb/D3.TXT"
if [ "$mode" = operator ]; then crlf '3 1' >"$zemb/CONTROL.TXT"; else crlf '3 0' >"$zemb/CONTROL.TXT"; fi

# setctl never overwrites a flag file: removing the one an earlier
# demonstration left is the consumer's business. The earlier results go too,
# so that what is shown below is this run's.
rm -f "$zemb/FLAG1.TXT" "$zemb"/FasmaOut*.txt "$zemb/SUM.TXT" "$zemb/DIFF.TXT" \
  "$zemb/FSM.TXT" "$zemb/disc-line.dat"

echo "== installation directory $zemb (C:\\ZEMB\\)"
for set in 1 2 3; do
  printf '   set %s: FSM%s.TXT = %-12s D%s.TXT = %s\n' "$set" "$set" \
    "$(tr -d '\r' <"$zemb/FSM$set.TXT")" "$set" "$(tr -d '\r' <"$zemb/D$set.TXT")"
done
printf '   CONTROL.TXT = %s\n' "$(tr -d '\r' <"$zemb/CONTROL.TXT")"

# Whether the run will work, asked before it starts; setctl-check changes nothing.
echo "== SETCTL_DRIVE_C=$drive $prefix/bin/setctl-check (before the run)"
check_status=0
(cd "$drive" && SETCTL_DRIVE_C="$drive" "$prefix/bin/setctl-check" >"$demo/check.txt") ||
  check_status=$?
sed 's/^/   /' "$demo/check.txt"
if [ "$check_status" -ne 0 ]; then
  echo "== setctl-check finds the run not ready (status $check_status)" >&2
  exit 1
fi

# The run keeps its journal, for setctl-report at the end.
export SETCTL_JOURNAL="$demo/journal.jsonl"
rm -f "$SETCTL_JOURNAL"
console="$demo/console.txt"
errors="$demo/errors.txt"
status=0
echo "== SETCTL_DRIVE_C=$drive $prefix/bin/setctl ($mode mode)"
if [ "$mode" = operator ]; then
  [ -t 0 ] || echo "   (standard input is not a terminal: each pause takes a line of it)"
  echo "   At each pause press Enter to go on, or type a command such as: ls -l \$SETCTL_DRIVE_C/ZEMB"
  set +e
  (cd "$drive" && SETCTL_DRIVE_C="$drive" "$prefix/bin/setctl" 2>"$errors") | tee "$console"
  status=${PIPESTATUS[0]}
  set -e
else
  (cd "$drive" && SETCTL_DRIVE_C="$drive" "$prefix/bin/setctl" </dev/null >"$console" 2>"$errors") ||
    status=$?
fi
echo
echo "== console output (standard output; ^M is the CR of each CR LF)"
cat -v "$console"
if [ -s "$errors" ]; then
  echo "== standard error"
  cat -v "$errors"
fi
echo "== exit status: $status"

show() {
  echo "== ZEMB/$1${2:+ ($2)}"
  if [ -f "$zemb/$1" ]; then tr -d '\r' <"$zemb/$1"; else echo "   (missing)"; fi
}
for set in 1 2 3; do show "FasmaOut$set.txt" "result of set $set"; done
show SUM.TXT "the sets added"
show DIFF.TXT "differences between consecutive sets"
echo "== ZEMB/FLAG1.TXT (completion flag)"
if [ -f "$zemb/FLAG1.TXT" ]; then od -An -c "$zemb/FLAG1.TXT"; else echo "   (missing)"; fi

if [ "$status" -ne 0 ] || [ ! -f "$zemb/FLAG1.TXT" ]; then
  echo "== the run did not finish" >&2
  exit 1
fi
echo "== setctl-check after the run: the flag must go before the next one"
(cd "$drive" && SETCTL_DRIVE_C="$drive" "$prefix/bin/setctl-check" >"$demo/check.txt") || true
grep -E '^(error|warning|ready)' "$demo/check.txt" | sed 's/^/   /'
echo "== finished: three sets, adding and differences done; files in $zemb"
if [ -x "$prefix/bin/setctl-report" ]; then
  echo "== $prefix/bin/setctl-report --html $demo/report.html $SETCTL_JOURNAL"
  report_status=0
  "$prefix/bin/setctl-report" --html "$demo/report.html" "$SETCTL_JOURNAL" || report_status=$?
  echo "== setctl-report exit status: $report_status (0: status 0 and no anomaly)"
  echo "== the run's page (timeline and table): $demo/report.html"
fi
