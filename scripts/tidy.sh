#!/usr/bin/env bash
# clang-tidy with the checked-in .clang-tidy over every C++ source the POSIX
# build compiles (the Win32 backend and the Windows-only stand-in need the
# Windows headers and are checked by the cross build's warnings instead; a
# file this build leaves out, such as the report's sleep-based watcher where
# inotify is at hand, is passed over).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }
files=$(git ls-files '*.cc' | grep -v -E '(os_win32|env_launcher)\.cc$' |
  while read -r f; do
    if grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json"; then echo "$f"; fi
  done)
# shellcheck disable=SC2086
report=$(echo $files | xargs -n 4 -P "$(nproc 2>/dev/null || echo 2)" \
  clang-tidy -p "$build" --quiet 2>/dev/null || true)
if grep -q -E '(warning|error):' <<<"$report"; then
  printf '%s\n' "$report"
  echo "clang-tidy found problems" >&2
  exit 1
fi
echo "clang-tidy: clean ($(echo $files | wc -w) files)"
