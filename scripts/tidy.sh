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
# clang-tidy's own failures (a crash, a source it cannot compile) end with a
# status other than 0 and say why on standard error: they fail the check as
# findings do, never pass for a clean tree.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
status=0
# shellcheck disable=SC2086
report=$(echo $files | xargs -n 4 -P "$(nproc 2>/dev/null || echo 2)" \
  clang-tidy -p "$build" --quiet 2>"$errors") || status=$?
if grep -q -E '(warning|error):' <<<"$report"; then
  printf '%s\n' "$report"
  echo "clang-tidy found problems" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  printf '%s\n' "$report"
  # Its count of warnings it was told to leave out says nothing here.
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$errors" >&2 || true
  echo "clang-tidy failed (status $status)" >&2
  exit 1
fi
echo "clang-tidy: clean ($(echo $files | wc -w) files)"
