#!/usr/bin/env bash
# The main job: builds and installs setctl, lays out a small installation in a
# drive directory of its own (stand-in calculation programs that log what they
# are given), runs three sets there in silent mode, and shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ensure-tools.sh
setctl_ensure_tools

cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"
prefix="$PWD/build/release/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

drive="$PWD/build/demo/drive"
rm -rf "$drive"
mkdir -p "$drive/ZEMB"
for program in MOVRA.EXE plexamund.exe KESTU.exe; do
  cp build/release/tests/stand_in "$drive/ZEMB/$program"
done
for set in 1 2 3; do
  printf 'set %s first input\r\n' "$set" >"$drive/ZEMB/FSM$set.TXT"
  printf 'set %s second input\r\n' "$set" >"$drive/ZEMB/D$set.TXT"
done
printf '3 0\r\n' >"$drive/ZEMB/CONTROL.TXT"

echo "== running $prefix/bin/setctl with SETCTL_DRIVE_C=$drive"
status=0
(cd "$drive" && SETCTL_DRIVE_C="$drive" "$prefix/bin/setctl" </dev/null) || status=$?
echo
echo "== exit status: $status"
echo "== programs started (ZEMB/calls.log):"
cat "$drive/ZEMB/calls.log"
echo "== flag file ZEMB/FLAG1.TXT:"
od -c "$drive/ZEMB/FLAG1.TXT"
