#!/usr/bin/env bash
# Checks that a Windows program is what we ship: a 32-bit (PE32, Intel 80386)
# console program that needs no DLL beyond KERNEL32.dll and msvcrt.dll.
#   scripts/check-pe.sh PROGRAM.exe
set -euo pipefail
program=${1:?"usage: check-pe.sh PROGRAM.exe"}
objdump=i686-w64-mingw32-objdump
command -v "$objdump" >/dev/null 2>&1 || objdump=x86_64-w64-mingw32-objdump
fail() {
  echo "check-pe: $program: $*" >&2
  exit 1
}
[ -f "$program" ] || fail "no such file"

# The PE header itself, read by offset: objdump would accept a PE32+ as well.
pe=$(od -An -tu4 -j 60 -N 4 "$program" | tr -d ' ')
[ "$(od -An -c -j "$pe" -N 4 "$program" | tr -d ' ')" = 'PE\0\0' ] || fail "not a PE file"
machine=$(od -An -tx2 -j $((pe + 4)) -N 2 "$program" | tr -d ' ')
[ "$machine" = 014c ] || fail "machine 0x$machine, not Intel 80386 (0x014c)"
magic=$(od -An -tx2 -j $((pe + 24)) -N 2 "$program" | tr -d ' ')
[ "$magic" = 010b ] || fail "optional header magic 0x$magic, not PE32 (0x010b)"
subsystem=$(od -An -tu2 -j $((pe + 24 + 68)) -N 2 "$program" | tr -d ' ')
[ "$subsystem" = 3 ] || fail "subsystem $subsystem, not a console program (3)"

imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
[ -n "$imports" ] || fail "no import table found"
unexpected=$(echo "$imports" | grep -vixE 'KERNEL32\.dll|msvcrt\.dll' || true)
[ -z "$unexpected" ] || fail "imports $(echo "$unexpected" | tr '\n' ' ')beyond KERNEL32.dll and msvcrt.dll"
echo "   $program: PE32, Intel 80386, console program, imports $(echo "$imports" | tr '\n' ' ')"
