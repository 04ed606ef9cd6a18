#!/usr/bin/env bash
# Runs every test: the unit and end-to-end suites against the installed
# optimised build, then again built with AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools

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

echo "== format"
if command -v clang-format >/dev/null 2>&1; then
  git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror
fi
