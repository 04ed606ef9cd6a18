#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites against the installed
# optimised build and again under AddressSanitizer, LeakSanitizer and UBSan,
# the end-to-end suite under wine on each Windows build this machine runs
# (scripts/wine-e2e.sh: the shipped 32-bit one where 32-bit programs run, the
# 64-bit one everywhere), the fuzz targets for a minute each
# (SETCTL_FUZZ_SECONDS to change), setctl-sweep's job arrays on a two-node
# Slurm cluster started here (which needs root), the packages with lintian, setctl-report's
# page rendered in headless Chromium, a quick run of the benchmarks, clang-tidy
# and the formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools windows

jobs=$(nproc 2>/dev/null || echo 2)

# setctl-sweep's job arrays go to a Slurm cluster of our own, two nodes on
# this machine each a host of its own, up for both suites and stopped
# however this script ends. env.sh puts the cluster's Slurm commands first
# on PATH and names the folder both nodes see, where the tests make their
# studies.
setctl_ensure_slurm
slurm_state="$PWD/build/slurm"
bash scripts/slurm-up.sh "$slurm_state" >/dev/null
trap 'bash scripts/slurm-down.sh "$slurm_state"' EXIT
source "$slurm_state/env.sh"
export SETCTL_SLURM_TESTS=1

for preset in release sanitize; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  prefix="build/$preset/prefix"
  rm -rf "$prefix"
  cmake --install "build/$preset" --prefix "$prefix" >/dev/null
  echo "== $preset: tests against $prefix/bin/setctl"
  SETCTL_UNDER_TEST="$PWD/$prefix/bin/setctl" \
    ctest --test-dir "build/$preset" --output-on-failure -j "$jobs"
done

bash scripts/wine-e2e.sh

echo "== fuzz: a minute for each target"
bash scripts/fuzz.sh "${SETCTL_FUZZ_SECONDS:-60}"

echo "== packages"
bash scripts/package-check.sh

echo "== setctl-report's page in headless Chromium"
bash scripts/report-page-check.sh
bash scripts/manual-page-check.sh

echo "== setctl-sweep's study page in headless Chromium"
bash scripts/study-page-check.sh

echo "== benchmarks: a quick run, to show they build and work"
bash bench/run.sh --quick

echo "== clang-tidy"
bash scripts/tidy.sh build/release

echo "== format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror
