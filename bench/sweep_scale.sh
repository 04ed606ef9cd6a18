#!/usr/bin/env bash
# setctl-sweep at a study's scale.
#
#   bench/sweep_scale.sh [BUILD] [--quick]
#
# BUILD holds setctl, setctl-cmd, setctl-check, setctl-sweep, examples/ and
# tests/sweep/study_copies (default: build/release). Prints three rows:
#
#  - 2,000 one-set cases of the sample programs as a Slurm study (tasks
#    packed as setctl-sweep packs them by default) against `local` with as
#    many at once as the machine has CPUs, on the cluster that
#    scripts/slurm-up.sh started (its env.sh sourced). Target: <= 1.25.
#  - the cost of packing, per case: 40 cases as 4 tasks of 10 against 40
#    tasks of 1, on the same cluster. Target: <= 1.00.
#  - `setctl-sweep report --html` of an out folder of 10,000 cases (copies
#    of a real one, every 1,000th failing): its time (target: <= 2 s) and
#    the page's size (target: <= 3 MB).
#
# Without a cluster (no SLURM_CONF) the Slurm rows are skipped. --quick: a
# few cases and 1,000 for the report, to show that it works; its ratios mean
# nothing. Exits 1 when a run fails, or, in a full run, when a target is
# not met.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
quick=0
for argument in "$@"; do
  case "$argument" in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "usage: bench/sweep_scale.sh [BUILD] [--quick]" >&2
      exit 2
      ;;
    *) build=$argument ;;
  esac
done
build=$(cd "$build" && pwd)
for program in setctl setctl-cmd setctl-check setctl-sweep examples/example_solver \
  examples/example_adder examples/example_differences tests/sweep/study_copies; do
  [ -x "$build/$program" ] || {
    echo "bench/sweep_scale.sh: $build/$program is not built" >&2
    exit 1
  }
done
if [ "$quick" -eq 1 ]; then
  many=20 packed=20 reported=1000
else
  many=2000 packed=40 reported=10000
fi

# Every node of the test cluster sees the state folder's shared one; the
# machine's /tmp is not the nodes'.
parent=${SETCTL_SLURM_SHARED_DIR:-$build}
work=$(mktemp -d "$parent/sweep-scale.XXXXXX")
# Kept after a failure, for a look at what went wrong.
trap '[ -e "$work/.keep" ] || rm -rf "$work"' EXIT
sweep=$build/setctl-sweep
cpus=$(nproc 2>/dev/null || echo 2)
failed=0

template=$work/template
mkdir -p "$template"
cp "$build/examples/example_solver" "$template/MOVRA.EXE"
cp "$build/examples/example_adder" "$template/plexamund.exe"
cp "$build/examples/example_differences" "$template/KESTU.exe"
crlf() { printf '%s\r\n' "$@"; }
for ((i = 1; i <= many; i++)); do
  c=$(printf '%s/cases/c%05d' "$work" "$i")
  mkdir -p "$c"
  crlf '1 0' >"$c/CONTROL.TXT"
  crlf '1 2 3' >"$c/FSM1.TXT"
  crlf "$i" >"$c/D1.TXT"
done

seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
met() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "yes" : "no" }'; }
row() {
  echo "| $1 | $2 | $3 | $4 | $5 | $6 |"
  [ "$quick" -eq 1 ] || [ "$6" != no ] || failed=1
}
# phases OUT: where a study's time went, from its journals: from its start
# to the first run's first record, the runs (first record to last), and
# from the last run's last record to the study's end, in seconds.
phases() {
  local out=$1 start end first last
  read -r start end <"$out.span"
  epoch() { date -u -d "$1" +%s.%N; }
  first=$(head -qn1 "$out"/c*/journal.jsonl | sed -n 's/.*"time":"\([^"]*\)".*/\1/p' | sort | head -n1)
  last=$(tail -qn1 "$out"/c*/journal.jsonl | sed -n 's/.*"time":"\([^"]*\)".*/\1/p' | sort | tail -n1)
  first=$(epoch "$first")
  last=$(epoch "$last")
  echo "$(seconds "$start" "$first") s before the first run, $(seconds "$first" "$last") s of runs," \
    "$(seconds "$last" "$end") s after the last"
}
# study OUT WORDS...: the study's wall time in seconds; every case must be ok.
study() {
  local out=$1 started status=0
  shift
  started=$EPOCHREALTIME
  TMPDIR=$work/tmp "$sweep" "$@" --template "$template" --out "$out" "$work"/cases/c* \
    >"$out.txt" 2>&1 || status=$?
  echo "$started $EPOCHREALTIME" >"$out.span"
  seconds "$started" "$EPOCHREALTIME"
  [ "$status" -eq 0 ] || {
    echo "bench/sweep_scale.sh: $* ended with $status: $(tail -n 3 "$out.txt") (kept: $work)" >&2
    : >"$work/.keep"
    exit 1
  }
}
mkdir -p "$work/tmp"

echo "| figure | ours | peer or floor | ratio | target | met? |"
echo "|---|---|---|---|---|---|"
if [ -n "${SLURM_CONF:-}" ]; then
  local_s=$(study "$work/by-local" local --jobs "$cpus")
  slurm_s=$(study "$work/by-slurm" slurm --max-running "$cpus")
  r=$(ratio "$slurm_s" "$local_s")
  row "$many one-set cases: slurm --max-running $cpus / local --jobs $cpus" "${slurm_s} s" "${local_s} s" "$r" \
    "<= 1.25" "$(met "$r" 1.25)"
  row "where the time went, slurm / local" "$(phases "$work/by-slurm")" \
    "$(phases "$work/by-local")" "-" "-" "-"

  rm -rf "$work/cases"
  for ((i = 1; i <= packed; i++)); do
    c=$(printf '%s/cases/c%05d' "$work" "$i")
    mkdir -p "$c"
    crlf '1 0' >"$c/CONTROL.TXT"
    crlf '1 2 3' >"$c/FSM1.TXT"
    crlf "$i" >"$c/D1.TXT"
  done
  alone_s=$(study "$work/alone" slurm --cases-per-task 1)
  packed_s=$(study "$work/packed" slurm --cases-per-task 10)
  r=$(ratio "$packed_s" "$alone_s")
  row "packing, $packed cases: tasks of 10 / tasks of 1" "${packed_s} s" "${alone_s} s" "$r" \
    "<= 1.00" "$(met "$r" 1.00)"
  source_case=$work/by-local/c00001
else
  echo "bench/sweep_scale.sh: no Slurm cluster (scripts/slurm-up.sh, then source its env.sh):" \
    "the Slurm rows are skipped" >&2
  TMPDIR=$work/tmp "$sweep" case --template "$template" --out "$work/one" "$work/cases/c00001" \
    >/dev/null
  source_case=$work/one/c00001
fi

"$build/tests/sweep/study_copies" "$work/large" "$source_case" "$reported" 1000
started=$EPOCHREALTIME
status=0
"$sweep" report "$work/large" --html "$work/large/index.html" >/dev/null || status=$?
report_s=$(seconds "$started" "$EPOCHREALTIME")
[ "$status" -eq 1 ] || {
  echo "bench/sweep_scale.sh: the report ended with $status, not 1" >&2
  exit 1
}
size=$(stat -c %s "$work/large/index.html")
row "report --html of $reported cases" "${report_s} s" "-" "-" "<= 2 s" "$(met "$report_s" 2)"
row "its page" "$((size / 1000)) kB" "-" "-" "<= 3000 kB" "$(met "$size" 3000000)"
exit "$failed"
