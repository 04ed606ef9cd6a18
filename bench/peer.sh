#!/bin/sh
# The shell peer of the per-set figure: what a silent run of setctl does,
# written as a plain POSIX shell script with cp. Reads the set count from
# $SETCTL_DRIVE_C/ZEMB/CONTROL.TXT, stages, solves and collects every set,
# runs the adding and differences programs and leaves the flag file.
set -u
z="$SETCTL_DRIVE_C/ZEMB"
read -r count rest <"$z/CONTROL.TXT"
i=1
while [ "$i" -le "$count" ]; do
  if [ "$i" -le 10 ]; then
    cp "$z/FSM$i.TXT" "$z/FSM.TXT"
    cp "$z/D$i.TXT" "$z/disc-line.dat"
  fi
  if [ "$i" -eq 1 ]; then
    "$z/MOVRA.EXE"
  else
    "$z/MOVRA.EXE" -s
  fi
  if [ "$i" -le 10 ]; then
    cp "$z/FasmaOut.txt" "$z/FasmaOut$i.txt"
  fi
  i=$((i + 1))
done
"$z/plexamund.exe"
"$z/KESTU.exe"
printf ' OK\r\n' >"$z/FLAG1.TXT"
printf 'Stop - Program terminated.\r\n'
