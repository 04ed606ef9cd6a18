#!/usr/bin/env bash
# What setctl-sweep costs against doing the same by hand.
#
#   bench/sweep.sh [BUILD] [--quick]
#
# BUILD is the build folder that holds setctl, setctl-cmd, setctl-check,
# setctl-sweep and examples/ (default: build/release; a relative path is
# taken from the source tree). It prints two rows:
#
#  - a study of 100 cases of 3 quick sets of the sample programs,
#    `setctl-sweep local --jobs 2`, against a shell loop doing the same two
#    at a time with `xargs -P 2`: a fresh drive per case in a scratch folder,
#    the template and the case's files copied in, setctl run with
#    SETCTL_DRIVE_C and SETCTL_JOURNAL set and REPLIES.TXT (else /dev/null)
#    as its standard input, the files the run made, its journal, output and
#    status copied to an out folder, the drive removed. The median of several
#    rounds, the two taking turns to go first, each with a fresh out folder.
#    Target: <= 1.00.
#  - one case at a time: `setctl-sweep case` (lay out, check, run, gather)
#    against the bare `setctl` of the same case on a drive laid out
#    beforehand, with its journal; medians per case, the difference in ms.
#
# Every run's out folder is checked against what the sample programs must
# make, after its time is taken. --quick: a few cases, one round, to show
# that it works; its ratios mean nothing. Exits 1 when a run or a check
# fails (the scratch folder is kept then), or, in a full run, when the
# target is not met.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
quick=0
for argument in "$@"; do
  case "$argument" in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "usage: bench/sweep.sh [BUILD] [--quick]" >&2
      exit 2
      ;;
    *) build=$argument ;;
  esac
done
if [ ! -d "$build" ]; then
  echo "bench/sweep.sh: no build folder $build" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
for program in setctl setctl-cmd setctl-check setctl-sweep examples/example_solver \
  examples/example_adder examples/example_differences; do
  if [ ! -x "$build/$program" ]; then
    echo "bench/sweep.sh: $build/$program is not built" >&2
    exit 1
  fi
done

if [ "$quick" -eq 1 ]; then
  cases=4 rounds=1 single_rounds=2
else
  cases=100 rounds=5 single_rounds=31
fi

# Everything on a tmpfs when there is one that may hold programs, as in
# bench/run.sh: the drives are written and removed by the hundred, and a disk
# file system's writeback stalls are not what these figures are about.
scratch_parent=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] && ! findmnt -no OPTIONS /dev/shm 2>/dev/null | grep -qw noexec; then
  scratch_parent=/dev/shm
fi
work=$(mktemp -d "$scratch_parent/setctl-sweep-bench.XXXXXX")
# Kept after a failure, for a look at what went wrong.
keep=0
trap '[ "$keep" -eq 1 ] || rm -rf "$work"' EXIT
fail() {
  echo "bench/sweep.sh: $1 (kept: $work)" >&2
  keep=1
  exit 1
}
# The private drives of both ways go here.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"

# The template: the sample programs under the installation's names.
template=$work/template
mkdir -p "$template"
cp "$build/examples/example_solver" "$template/MOVRA.EXE"
cp "$build/examples/example_adder" "$template/plexamund.exe"
cp "$build/examples/example_differences" "$template/KESTU.exe"

# Case i: 3 sets of 3 values, the factors i, i+1, i+2.
crlf() { printf '%s\r\n' "$@"; }
for ((i = 1; i <= cases; i++)); do
  c=$(printf '%s/cases/c%03d' "$work" "$i")
  mkdir -p "$c"
  crlf '3 0' >"$c/CONTROL.TXT"
  for k in 1 2 3; do
    crlf "$k $((k + 1)) $((k + 2))" >"$c/FSM$k.TXT"
    crlf "$((i + k - 1))" >"$c/D$k.TXT"
  done
done
case_dirs=("$work"/cases/c*)

# The loop by hand, one case: what the sweep does, less its check and pages.
cat >"$work/one_case.sh" <<'EOF'
#!/usr/bin/env bash
# one_case.sh BIN TEMPLATE OUT CASE
set -eu
bin=$1 template=$2 out=$3 case_dir=$4
name=${case_dir##*/}
scratch=$(mktemp -d "$TMPDIR/loop-$name-XXXXXX")
zemb=$scratch/drive/ZEMB
mkdir -p "$zemb"
cp "$template"/* "$zemb"/
cp "$case_dir"/* "$zemb"/
input=/dev/null
if [ -f "$case_dir/REPLIES.TXT" ]; then
  input=$case_dir/REPLIES.TXT
  rm "$zemb/REPLIES.TXT"
fi
status=0
SETCTL_DRIVE_C=$scratch/drive SETCTL_JOURNAL=$scratch/journal.jsonl \
  "$bin/setctl" <"$input" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
# What the run made: the files of the drive that neither the template nor the
# case brought.
made=()
for file in "$zemb"/*; do
  base=${file##*/}
  [ -e "$template/$base" ] || [ -e "$case_dir/$base" ] || made+=("$file")
done
mkdir -p "$out/$name/ZEMB"
cp "${made[@]}" "$out/$name/ZEMB/"
cp "$scratch/journal.jsonl" "$scratch/stdout" "$scratch/stderr" "$out/$name/"
echo "$status" >"$out/$name/status"
rm -rf "$scratch"
EOF
chmod +x "$work/one_case.sh"

run_sweep() { # OUT
  "$build/setctl-sweep" local --template "$template" --out "$1" --jobs 2 "${case_dirs[@]}" >"$work/last-sweep.txt"
}
run_loop() { # OUT
  mkdir -p "$1"
  printf '%s\0' "${case_dirs[@]}" |
    xargs -0 -P 2 -n 1 "$work/one_case.sh" "$build" "$template" "$1"
}

# What the sample programs make of case i: set k's values times its factor,
# added up.
check_out() { # WAY OUT
  local way=$1 out=$2 i c name k sum want
  for ((i = 1; i <= cases; i++)); do
    name=$(printf 'c%03d' "$i")
    c=$out/$name
    if [ "$(cat "$c/status" 2>/dev/null)" != 0 ]; then
      echo "bench/sweep.sh: $way: case $name has no status 0" >&2
      return 1
    fi
    # values: position p is the sum over k of (k + p) * (i + k - 1).
    want="values"
    for p in 0 1 2; do
      sum=0
      for k in 1 2 3; do sum=$((sum + (k + p) * (i + k - 1))); done
      want="$want $sum"
    done
    if [ "$(tr -d '\r' <"$c/ZEMB/SUM.TXT" 2>/dev/null | sed -n 3p)" != "$want" ]; then
      echo "bench/sweep.sh: $way: case $name: SUM.TXT does not hold \"$want\"" >&2
      return 1
    fi
    for file in FasmaOut1.txt FasmaOut2.txt FasmaOut3.txt DIFF.TXT FLAG1.TXT; do
      if [ ! -f "$c/ZEMB/$file" ]; then
        echo "bench/sweep.sh: $way: case $name: no ZEMB/$file" >&2
        return 1
      fi
    done
    if [ ! -s "$c/journal.jsonl" ] || ! grep -q '"event":"end"' "$c/journal.jsonl"; then
      echo "bench/sweep.sh: $way: case $name: no whole journal" >&2
      return 1
    fi
  done
}

now_ms() { # milliseconds, from bash's own clock
  local t=${EPOCHREALTIME/[.,]/}
  echo $((t / 1000))
}
now_us() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((10#$t))
}

median() { # the median of the arguments
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# A first run of each way, untimed, warms the caches. Every run's out folder
# is checked once its time is taken.
for way in sweep loop; do
  status=0
  "run_$way" "$work/out-first-$way" || status=$?
  [ "$status" -eq 0 ] || fail "$way ended with status $status"
  check_out "$way" "$work/out-first-$way" || fail "$way: a wrong result"
  rm -rf "$work/out-first-$way"
done

sweep_ms=()
loop_ms=()
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then order="sweep loop"; else order="loop sweep"; fi
  for way in $order; do
    out=$work/out-$way-$round
    status=0
    start=$(now_ms)
    "run_$way" "$out" || status=$?
    took=$(($(now_ms) - start))
    [ "$status" -eq 0 ] || fail "$way, round $round: ended with status $status"
    check_out "$way" "$out" || fail "$way, round $round: a wrong result"
    if [ "$way" = sweep ]; then sweep_ms+=("$took"); else loop_ms+=("$took"); fi
    rm -rf "$out"
  done
done

# One case at a time. The bare run's drive is laid out beforehand, untimed;
# its journal is on, as the sweep's run has one.
single=${case_dirs[0]}
case_us=()
bare_us=()
for ((round = 1; round <= single_rounds; round++)); do
  if ((round % 2)); then order="case bare"; else order="bare case"; fi
  for way in $order; do
    if [ "$way" = case ]; then
      out=$work/out-case-$round
      status=0
      start=$(now_us)
      "$build/setctl-sweep" case --template "$template" --out "$out" "$single" >/dev/null ||
        status=$?
      case_us+=($(($(now_us) - start)))
      [ "$status" -eq 0 ] || fail "setctl-sweep case, round $round: status $status"
      [ -f "$out/${single##*/}/ZEMB/SUM.TXT" ] || fail "setctl-sweep case, round $round: no SUM.TXT"
      rm -rf "$out"
    else
      drive=$work/bare-$round
      mkdir -p "$drive/ZEMB"
      cp "$template"/* "$single"/* "$drive/ZEMB/"
      status=0
      start=$(now_us)
      SETCTL_DRIVE_C=$drive SETCTL_JOURNAL=$work/bare-$round.jsonl \
        "$build/setctl" </dev/null >/dev/null 2>&1 || status=$?
      bare_us+=($(($(now_us) - start)))
      [ "$status" -eq 0 ] || fail "setctl, round $round: status $status"
      [ -f "$drive/ZEMB/SUM.TXT" ] || fail "setctl, round $round: no SUM.TXT"
      rm -rf "$drive" "$work/bare-$round.jsonl"
    fi
  done
done

sweep_median=$(median "${sweep_ms[@]}")
loop_median=$(median "${loop_ms[@]}")
case_median=$(median "${case_us[@]}")
bare_median=$(median "${bare_us[@]}")
ratio=$(awk -v a="$sweep_median" -v b="$loop_median" 'BEGIN { printf "%.3f", a / b }')
met=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.0) ? "yes" : "NO" }')
[ "$quick" -eq 1 ] && met="-"

echo "machine: $(nproc) CPUs, $(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1), Linux $(uname -r), scratch on $(findmnt -no FSTYPE -T "$work" 2>/dev/null | head -1)"
echo
echo "| figure | ours | peer or floor | ratio | target | met? |"
echo "|---|---|---|---|---|---|"
awk -v n="$cases" -v r="$rounds" -v s="$sweep_median" -v l="$loop_median" -v q="$ratio" -v m="$met" 'BEGIN {
  printf "| study: %d cases of 3 sets, 2 at a time (median of %d round%s) | setctl-sweep local --jobs 2: %.0f ms (%.1f ms/case) | shell loop, xargs -P 2: %.0f ms (%.1f ms/case) | %s | <= 1.00 | %s |\n",
    n, r, (r == 1 ? "" : "s"), s, s / n, l, l / n, q, m }'
awk -v r="$single_rounds" -v c="$case_median" -v b="$bare_median" 'BEGIN {
  printf "| one case: setctl-sweep case against setctl alone on a laid-out drive (median of %d) | %.1f ms (%+.1f ms: lay out, check, gather) | setctl: %.1f ms | %.3f | - | - |\n",
    r, c / 1000, (c - b) / 1000, b / 1000, c / b }'

if [ "$met" = NO ]; then
  echo "bench/sweep.sh: the study's target is not met" >&2
  exit 1
fi
