#!/usr/bin/env bash
# The Windows layer end to end: builds the shipped 32-bit setctl.exe and
# checks its headers, then runs the end-to-end suite under wine on every
# Windows build this machine can run.
#
# Where the kernel runs 32-bit programs, the suite runs on the shipped 32-bit
# build (wine32) and on the 64-bit one; where it runs none (32-bit emulation
# switched off: wine32's loader cannot start), on the 64-bit build alone,
# under wine's 64-bit loader in a win64 prefix.
#
#   scripts/wine-e2e.sh [--only 32|64]
#
# Needs the release preset's end-to-end suite (build/release/tests); builds it
# when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh

only=
if [ "${1:-}" = --only ]; then
  only=${2:?"--only takes 32 or 64"}
fi

setctl_ensure_tools windows
jobs=$(nproc 2>/dev/null || echo 2)
fail() {
  echo "wine-e2e: $*" >&2
  exit 1
}

if [ ! -x build/release/tests/setctl_e2e_tests ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$jobs" --target setctl_e2e_tests >/dev/null
fi

build_windows() { # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs" >/dev/null
  rm -rf "build/$1/prefix"
  cmake --install "build/$1" --prefix "build/$1/prefix" >/dev/null
}

echo "== windows: build the shipped 32-bit setctl.exe and check its headers"
build_windows windows
bash scripts/check-pe.sh build/windows/prefix/bin/setctl.exe

arches=()
if setctl_runs_32bit; then
  echo "   this machine runs 32-bit programs: the suite runs on the 32-bit and the 64-bit build"
  arches=(32 64)
else
  echo "   this machine runs no 32-bit programs: the suite runs on the 64-bit build"
  arches=(64)
fi
if [ -n "$only" ]; then
  [ "$only" = 64 ] || setctl_runs_32bit || fail "this machine runs no 32-bit programs"
  arches=("$only")
fi

# Every wine process of one suite run talks to one server of one prefix.
stop_servers() {
  for prefix in "${server_prefixes[@]:-}"; do
    [ -n "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
}
server_prefixes=()
trap stop_servers EXIT

summary=()
for arch in "${arches[@]}"; do
  if [ "$arch" = 32 ]; then
    preset=windows
    label="32-bit build (i686, PE32)"
    winearch=win32
    loader=/usr/lib/wine/wine
  else
    preset=windows64
    label="64-bit build (x86_64, PE32+)"
    winearch=win64
    loader=/usr/lib/wine/wine64
    build_windows windows64
  fi
  [ -x "$loader" ] || fail "$loader is missing"
  program="$PWD/build/$preset/prefix/bin/setctl.exe"
  echo "== windows: end-to-end suite on the $label: $program under $loader"

  # Debian's wine script takes the 32-bit loader whenever wine32 is
  # installed, whether or not it can run: a shim first on PATH names the
  # loader this run wants, for the suite's every start.
  shim="$PWD/build/$preset/wine-shim"
  rm -rf "$shim"
  mkdir -p "$shim"
  printf '#!/bin/sh\nexec %s "$@"\n' "$loader" >"$shim/wine"
  chmod +x "$shim/wine"

  export WINEPREFIX="$PWD/build/$preset/wineprefix" WINEARCH=$winearch WINELOADER=$loader
  export WINEDEBUG=-all
  rm -rf "$WINEPREFIX"
  server_prefixes+=("$WINEPREFIX")
  PATH="$shim:$PATH" wine wineboot -i >"build/$preset/wineboot.log" 2>&1 ||
    fail "wineboot -i failed for the $winearch prefix: $(tail -5 "build/$preset/wineboot.log")"
  # One server for the whole suite: a server that quits between two runs
  # races the next run's start. The one wineboot left behind goes first.
  wineserver -w
  wineserver -p
  log="build/$preset/wine-e2e.log"
  # The suite against this build, its arguments passed on.
  run_suite() {
    PATH="$shim:$PATH" \
      SETCTL_E2E_PLATFORM=windows \
      SETCTL_E2E_DOUBLES="$PWD/build/$preset/tests" \
      SETCTL_UNDER_TEST="$program" \
      build/release/tests/setctl_e2e_tests "$@"
  }
  status=0
  run_suite 2>&1 | tee "$log" || status=$?
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log" | tail -1)
  passed=${passed:-0}
  failed=${failed:-0}
  summary+=("wine suite on the $label: $passed passed, $failed failed")
  # Seldom (twice in some twenty runs of the suite, never in hundreds of
  # runs of the same tests alone) a copy that wine's cmd.exe made is not
  # there when the next program looks. A test that fails so is run once more
  # on its own and said by name either way; one that fails again fails the
  # suite.
  if [ "$status" -ne 0 ] && [ "$failed" -gt 0 ] && [ "$failed" -le 3 ]; then
    again=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_/.]*\)$/\1/p; s/^\[  FAILED  \] \([A-Za-z0-9_/.]*\), where .*/\1/p' "$log" |
      sort -u | paste -sd: -)
    if [ -n "$again" ]; then
      echo "== windows: $failed failed on the $label; run once more on their own: $again"
      status=0
      run_suite --gtest_filter="$again" 2>&1 | tee "$log.again" || status=$?
      summary+=("  failed once and run again on their own ($([ "$status" -eq 0 ] && echo passed || echo failed again)): $again")
    fi
  fi
  wineserver -k 2>/dev/null || true
  [ "$status" -eq 0 ] || fail "the suite failed on the $label (status $status, log $log)"
  [ "$passed" -gt 0 ] || fail "the suite ran no case on the $label"
  unset WINEPREFIX WINEARCH WINELOADER
done

echo "== windows: summary"
printf '   %s\n' "${summary[@]}"
