#!/usr/bin/env bash
# Builds the `bench` preset (Release) and prints the benchmark table: figure,
# ours, peer or floor, ratio, target, met?. With --quick every figure runs
# once on tiny inputs, in seconds, to show that all of it builds and works;
# its ratios mean nothing then. Other arguments go to process_bench (--cpu N,
# --verbose, --only FIGURES). Exits 1 when a benchmark fails, or when a
# target is not met in a full run.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=()
rest=()
for argument in "$@"; do
  case "$argument" in
    --quick) quick=(--quick) ;;
    *) rest+=("$argument") ;;
  esac
done

if [ ! -f /usr/include/benchmark/benchmark.h ] && [ "$(id -u)" -eq 0 ]; then
  # The package lists of a fresh machine may be empty or stale.
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libbenchmark-dev >/dev/null
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset bench >/dev/null
# Only what the table needs: the preset's test suites are built by the tests.
cmake --build --preset bench -j "$jobs" --target setctl setctl-cmd reader_bench process_bench \
  floor nothing trivial_program setctl-check setctl-sweep example_solver example_adder \
  example_differences study_copies >/dev/null
build="$PWD/build/bench"
work="$build/bench-work"
table="$build/bench-table.md"

# The drives go on a tmpfs when there is one that may hold programs: every
# staging copy replaces a file, which on a disk file system starts writeback,
# and its stalls (worse with other work on the same disk) are not what these
# figures are about.
drives="$work"
if [ -d /dev/shm ] && [ -w /dev/shm ] && ! findmnt -no OPTIONS /dev/shm 2>/dev/null | grep -qw noexec; then
  drives=$(mktemp -d /dev/shm/setctl-bench.XXXXXX)
  trap 'rm -rf "$drives"' EXIT
fi

run_all() {
  local failed=0
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), Linux $(uname -r)"
  echo
  echo "| figure | ours | peer or floor | ratio | target | met? |"
  echo "|---|---|---|---|---|---|"
  "$build/bench/reader_bench" "${quick[@]}" || failed=1
  "$build/bench/process_bench" --bin "$build" --bench "$build/bench" --peer "$PWD/bench/peer.sh" \
    --work "$work" --drives "$drives" "${quick[@]}" "${rest[@]}" || failed=1
  echo
  # Studies of many cases: setctl-sweep against a shell loop (its own table).
  bash bench/sweep.sh "$build" "${quick[@]}" || failed=1
  echo
  # Studies at a cluster's scale: Slurm against local, packing, a report of
  # 10,000 cases (the Slurm rows only with a cluster up: scripts/slurm-up.sh).
  bash bench/sweep_scale.sh "$build" "${quick[@]}" || failed=1
  echo
  # Studies on Windows, under wine: setctl-sweep.exe against a batch file
  # loop (the windows64 build, which the wine suite installs; skipped
  # without it).
  if [ -x build/windows64/prefix/bin/setctl-sweep.exe ] && [ -x /usr/lib/wine/wine64 ]; then
    bash bench/sweep_windows.sh "${quick[@]}" || failed=1
  else
    echo "(studies under wine: no windows64 build installed in build/windows64/prefix)"
  fi
  return "$failed"
}

if ! run_all | tee "$table"; then
  echo "bench/run.sh: a benchmark failed" >&2
  exit 1
fi
if [ ${#quick[@]} -eq 0 ] && grep -q '| NO |$' "$table"; then
  echo "bench/run.sh: some targets are not met" >&2
  exit 1
fi
