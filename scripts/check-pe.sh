#!/usr/bin/env bash
# Checks that a Windows program is what we ship: a 32-bit (PE32, Intel 80386)
# console program that needs no DLL beyond KERNEL32.dll and msvcrt.dll, and
# takes from KERNEL32.dll only functions Windows XP has (the list in
# packaging/windows/xp-kernel32-imports.txt): a single newer one and XP's
# loader refuses to start the program at all.
#   scripts/check-pe.sh PROGRAM.exe
set -euo pipefail
export LC_ALL=C
program=${1:?"usage: check-pe.sh PROGRAM.exe"}
xp_list="$(cd "$(dirname "$0")/.." && pwd)/packaging/windows/xp-kernel32-imports.txt"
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

# objdump lists each DLL's functions under its "DLL Name:" line, one a line
# (address, hint, name) up to a blank line; one taken by ordinal has no name
# there and is shown by its number, which no list entry matches.
[ -f "$xp_list" ] || fail "no list of Windows XP's functions at $xp_list"
kernel32=$("$objdump" -p "$program" | awk '
  /^[[:space:]]*DLL Name:/ { inside = tolower($3) == "kernel32.dll"; next }
  !inside { next }
  /^[[:space:]]*$/ { inside = 0; next }
  $1 ~ /^[0-9a-fA-F]+$/ { print (NF >= 3 ? $3 : "ordinal-" $2) }' | sort -u)
[ -n "$kernel32" ] || fail "found no function taken from KERNEL32.dll"
allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$xp_list" | grep -v '^$' | sort -u)
newer=$(comm -23 <(echo "$kernel32") <(echo "$allowed"))
[ -z "$newer" ] || fail "takes $(echo "$newer" | tr '\n' ' ')from KERNEL32.dll, not on the list of Windows XP's functions ($xp_list)"
echo "   KERNEL32.dll: $(echo "$kernel32" | wc -l) functions, all on Windows XP's list:"
echo "$kernel32" | tr '\n' ' ' | fold -s -w 90 | sed -e 's/^/     /' -e 's/ *$//'
echo
