#!/usr/bin/env bash
# What setctl-sweep.exe costs under wine against the batch file a Windows
# operator writes for the same study.
#
#   bench/sweep_windows.sh [--quick]
#
# Needs the windows64 build installed in build/windows64/prefix (setctl.exe,
# setctl-check.exe, setctl-sweep.exe) with its sample programs
# (build/windows64/examples), and wine's 64-bit loader. In one run, on a
# fresh win64 prefix, a study of 200 cases of one set each of the sample
# programs, four ways, taking turns round after round:
#
#  - `setctl-sweep.exe local --jobs 2` (private drives, two at a time);
#  - the same with `--jobs 1`;
#  - `setctl-sweep.exe local --in-place` (one at a time in C:\ZEMB\);
#  - a batch file loop, `for /D %%c in (cases\*)`: each case's files copied
#    into C:\ZEMB\, setctl-check.exe and setctl.exe run there (the runs
#    the study makes), what the run made copied out to the out folder, and
#    C:\ZEMB\ cleaned for the next case.
#
# It prints the wall time of each way (the median of the rounds), the CPU
# time the whole machine spent meanwhile (wine's server included), and the
# ratios: --jobs 2 against the loop (target <= 0.60) and --in-place against
# the loop (target <= 1.10), with --jobs 1 for reference. Each run's results
# are checked after its time is taken. --quick: four cases, one round, to
# show that it works; its ratios mean nothing. Exits 1 when a run or check
# fails, or, in a full run, when a target is not met.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
for argument in "$@"; do
  case "$argument" in
    --quick) quick=1 ;;
    -h | --help)
      sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "usage: bench/sweep_windows.sh [--quick]" >&2
      exit 2
      ;;
  esac
done

bin=$PWD/build/windows64/prefix/bin
examples=$PWD/build/windows64/examples
loader=/usr/lib/wine/wine64
for file in "$bin/setctl.exe" "$bin/setctl-check.exe" "$bin/setctl-sweep.exe" \
  "$examples/example_solver.exe" "$examples/example_adder.exe" \
  "$examples/example_differences.exe" "$loader"; do
  if [ ! -e "$file" ]; then
    echo "bench/sweep_windows.sh: $file is missing (cmake --preset windows64, build, install to build/windows64/prefix)" >&2
    exit 1
  fi
done

if [ "$quick" -eq 1 ]; then
  cases=4 rounds=1
else
  cases=${SETCTL_BENCH_CASES:-200} rounds=${SETCTL_BENCH_ROUNDS:-1}
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/setctl-sweep-wine-bench.XXXXXX")
keep=0
export WINEPREFIX=$work/prefix WINEARCH=win64 WINELOADER=$loader WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true
  [ "$keep" -eq 1 ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "bench/sweep_windows.sh: $1 (kept: $work)" >&2
  keep=1
  exit 1
}
mkdir -p "$work/shim"
printf '#!/bin/sh\nexec %s "$@"\n' "$loader" >"$work/shim/wine"
chmod +x "$work/shim/wine"
export PATH="$work/shim:$PATH"
wine wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot -i failed"
wineserver -w
wineserver -p

# The host's path as a Windows program names it: wine's Z: is the root.
windows() { printf 'Z:%s' "${1//\//\\}"; }

drive_c=$WINEPREFIX/drive_c
mkdir -p "$drive_c/setctl" "$drive_c/ZEMB" "$work/template"
cp "$bin"/setctl.exe "$bin"/setctl-check.exe "$bin"/setctl-sweep.exe "$drive_c/setctl/"
for dir in "$work/template" "$drive_c/ZEMB"; do
  cp "$examples/example_solver.exe" "$dir/MOVRA.EXE"
  cp "$examples/example_adder.exe" "$dir/plexamund.exe"
  cp "$examples/example_differences.exe" "$dir/KESTU.exe"
done

# Case i: one set of three values, the factor i.
crlf() { printf '%s\r\n' "$@"; }
for ((i = 1; i <= cases; i++)); do
  c=$(printf '%s/cases/c%03d' "$work" "$i")
  mkdir -p "$c"
  crlf '1 0' >"$c/CONTROL.TXT"
  crlf "1 2 3" >"$c/FSM1.TXT"
  crlf "$i" >"$c/D1.TXT"
done
case_args=()
for c in "$work"/cases/c*; do case_args+=("$(windows "$c")"); done

# The operator's loop: what a study needs, and no more.
cat >"$work/loop.bat" <<'EOF'
@echo off
rem loop.bat CASES OUT
for /D %%c in (%1\*) do call :one "%%c" "%2\%%~nxc"
goto :eof
:one
copy /Y "%~1\*.*" C:\ZEMB\ >nul
mkdir %2
C:\setctl\setctl-check.exe <nul >%2\check.txt
C:\setctl\setctl.exe <nul >%2\stdout 2>%2\stderr
echo %errorlevel%>%2\status
mkdir %2\ZEMB
for %%f in (FasmaOut.txt FasmaOut1.txt SUM.TXT DIFF.TXT FLAG1.TXT FSM.TXT disc-line.dat) do copy /Y C:\ZEMB\%%f %2\ZEMB\ >nul
for %%f in (FasmaOut.txt FasmaOut1.txt SUM.TXT DIFF.TXT FLAG1.TXT FSM.TXT disc-line.dat CONTROL.TXT FSM1.TXT D1.TXT) do del C:\ZEMB\%%f
goto :eof
EOF
sed -i 's/$/\r/' "$work/loop.bat"

sweep=("wine" 'C:\setctl\setctl-sweep.exe')
run_way() { # WAY OUT
  local way=$1 out=$2
  case "$way" in
    jobs2) "${sweep[@]}" local --jobs 2 --template "$(windows "$work/template")" \
      --out "$(windows "$out")" "${case_args[@]}" >"$out.txt" 2>&1 ;;
    jobs1) "${sweep[@]}" local --jobs 1 --template "$(windows "$work/template")" \
      --out "$(windows "$out")" "${case_args[@]}" >"$out.txt" 2>&1 ;;
    inplace) "${sweep[@]}" local --in-place --out "$(windows "$out")" "${case_args[@]}" \
      >"$out.txt" 2>&1 ;;
    loop)
      mkdir -p "$out"
      wine cmd /c "$(windows "$work/loop.bat")" "$(windows "$work/cases")" "$(windows "$out")" \
        >"$out.txt" 2>&1
      ;;
  esac
}

# Case i's sum: the set's values times its factor.
check_out() { # WAY OUT
  local way=$1 out=$2 i name want
  for ((i = 1; i <= cases; i++)); do
    name=$(printf 'c%03d' "$i")
    [ "$(tr -d '\r ' <"$out/$name/status" 2>/dev/null)" = 0 ] ||
      fail "$way: case $name has no status 0"
    want="values $i $((2 * i)) $((3 * i))"
    [ "$(tr -d '\r' <"$out/$name/ZEMB/SUM.TXT" 2>/dev/null | sed -n 3p)" = "$want" ] ||
      fail "$way: case $name: SUM.TXT does not hold \"$want\""
  done
  [ -z "$(ls "$drive_c/ZEMB" | grep -v -x -e MOVRA.EXE -e plexamund.exe -e KESTU.exe)" ] ||
    fail "$way: C:\\ZEMB\\ was left with $(ls "$drive_c/ZEMB" | tr '\n' ' ')"
}

# CPU time of the whole machine so far, in ms: every process, wine's server
# included, as a study under wine is more than the programs it starts.
cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '/^cpu / { print int(($2 + $3 + $4 + $7 + $8) * 1000 / hz) }' /proc/stat
}
now_ms() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((t / 1000))
}
median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ways=(jobs2 jobs1 inplace loop)
declare -A times cpus
for ((round = 1; round <= rounds; round++)); do
  # Each round in another order, so that none always goes first.
  order=("${ways[@]:round % 4}" "${ways[@]:0:round % 4}")
  for way in "${order[@]}"; do
    out=$work/out-$way-$round
    start=$(now_ms)
    cpu_start=$(cpu_ms)
    run_way "$way" "$out" || true
    times[$way]="${times[$way]:-} $(($(now_ms) - start))"
    cpus[$way]="${cpus[$way]:-} $(($(cpu_ms) - cpu_start))"
    check_out "$way" "$out"
    rm -rf "$out"
  done
done

# What one start of a Windows program costs here: setctl.exe --version, 20
# times from one cmd.exe.
start=$(now_ms)
wine cmd /c 'for /L %i in (1,1,20) do @C:\setctl\setctl.exe --version >nul'
start_ms=$((($(now_ms) - start) / 20))

declare -A medians cpu
for way in "${ways[@]}"; do
  # shellcheck disable=SC2086
  medians[$way]=$(median ${times[$way]})
  # shellcheck disable=SC2086
  cpu[$way]=$(median ${cpus[$way]})
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
jobs2=$(ratio "${medians[jobs2]}" "${medians[loop]}")
jobs1=$(ratio "${medians[jobs1]}" "${medians[loop]}")
inplace=$(ratio "${medians[inplace]}" "${medians[loop]}")
row() { printf '%-40s %10s %10s %8s %8s\n' "$@"; }
row "study of $cases one-set cases under wine" "median ms" "CPU ms" "x loop" "target"
row "batch file loop (for /D)" "${medians[loop]}" "${cpu[loop]}" "1.00" "-"
row "setctl-sweep local --jobs 2" "${medians[jobs2]}" "${cpu[jobs2]}" "$jobs2" "<= 0.60"
row "setctl-sweep local --jobs 1" "${medians[jobs1]}" "${cpu[jobs1]}" "$jobs1" "-"
row "setctl-sweep local --in-place" "${medians[inplace]}" "${cpu[inplace]}" "$inplace" "<= 1.10"
printf '%-52s %10s\n' "one start of a Windows program (setctl.exe --version)" "$start_ms"

if [ "$quick" -eq 0 ]; then
  awk -v j="$jobs2" -v p="$inplace" 'BEGIN { exit !(j <= 0.60 && p <= 1.10) }' ||
    { echo "bench/sweep_windows.sh: a target is not met" >&2; exit 1; }
fi
