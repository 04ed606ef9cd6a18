#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites against the installed
# optimised build and again under AddressSanitizer, LeakSanitizer and UBSan,
# the end-to-end suite against the installed Windows build under wine, the
# fuzz targets for a minute each (SETCTL_FUZZ_SECONDS to change), the
# packages, a quick run of the benchmarks, clang-tidy and the formatting.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools windows

jobs=$(nproc 2>/dev/null || echo 2)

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

echo "== windows: build"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
rm -rf build/windows/prefix
cmake --install build/windows --prefix build/windows/prefix >/dev/null
echo "== windows: end-to-end tests of build/windows/prefix/bin/setctl.exe under wine"
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
rm -rf "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
# One server for the whole suite: a server that quits between two runs
# races the next run's start. The one wineboot left behind goes first.
wineserver -w
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
SETCTL_E2E_PLATFORM=windows \
  SETCTL_E2E_DOUBLES="$PWD/build/windows/tests" \
  SETCTL_UNDER_TEST="$PWD/build/windows/prefix/bin/setctl.exe" \
  build/release/tests/setctl_e2e_tests

echo "== fuzz: a minute for each target"
bash scripts/fuzz.sh "${SETCTL_FUZZ_SECONDS:-60}"

echo "== packages"
bash scripts/package-check.sh

echo "== benchmarks: a quick run, to show they build and work"
bash bench/run.sh --quick

echo "== clang-tidy"
bash scripts/tidy.sh build/release

echo "== format"
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror
