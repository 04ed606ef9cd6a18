#!/usr/bin/env bash
# Writes to standard output the journal of one silent run of SETS sets as
# setctl writes it (a begin and a step record per step, the copies of sets 1
# to 10, the adding and differences programs, the flag and the end), without
# running anything: for pages of runs too long to run in a test. The solver
# of each FAILED set ends with exit code 3 (and the copy of its result, when
# it has one, with 1). Solver times follow a slow wave with noise, a stretch
# twice as slow from 60% to 65% of the run and one set four times as slow;
# the same arguments give the same journal.
#
#   scripts/synthetic-journal.sh SETS [FAILED ...] >journal.jsonl
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/synthetic-journal.sh SETS [FAILED ...]" >&2
  exit 2
fi

awk -v sets="$1" -v failed="${*:2}" '
function stamp(ms,   day, rest) {
  day = int(ms / 86400000); rest = ms % 86400000
  return sprintf("2026-12-%02dT%02d:%02d:%02d.%03dZ", 12 + day, int(rest / 3600000),
                 int(rest / 60000) % 60, int(rest / 1000) % 60, rest % 1000)
}
function record(body) { printf "{\"event\":%s,\"time\":\"%s\"%s}\n", body_event, stamp(now), body }
function step(set, kind, command, ms, code) {
  body_event = "\"begin\""
  record(sprintf(",\"set\":%d,\"kind\":\"%s\",\"command\":\"%s\"", set, kind, command))
  now += ms
  body_event = "\"step\""
  record(sprintf(",\"set\":%d,\"kind\":\"%s\",\"command\":\"%s\",\"started\":true,\"code\":%d,\"ms\":%d",
                 set, kind, command, code, ms))
  now += 1
}
BEGIN {
  srand(20261212)
  split(failed, list, " ")
  for (i in list) bad[list[i] + 0] = 1
  start = now = 9 * 3600000 + 30 * 60000
  body_event = "\"run\""
  record(",\"pid\":4242,\"version\":\"0.1.0\",\"platform\":\"posix\"")
  body_event = "\"settings\""
  record(sprintf(",\"set_count\":%d,\"interactive\":0", sets))
  for (set = 1; set <= sets; ++set) {
    if (set <= 10) {
      step(set, "stage", "copy C:\\\\ZEMB\\\\FSM" set ".TXT  C:\\\\ZEMB\\\\FSM.TXT", 5, 0)
      step(set, "stage", "copy C:\\\\ZEMB\\\\D" set ".TXT  C:\\\\ZEMB\\\\disc-line.dat", 4, 0)
    }
    ms = 900 + 350 * sin(set * 6.2832 * 3 / (sets + 1)) + int(rand() * 250)
    if (set > sets * 0.60 && set <= sets * 0.65) ms *= 2
    if (set == int(sets * 0.3) + 1) ms *= 4
    step(set, "solve", "C:\\\\ZEMB\\\\MOVRA.EXE" (set > 1 ? " -s" : ""), int(ms), set in bad ? 3 : 0)
    if (set <= 10) {
      step(set, "collect", "copy C:\\\\ZEMB\\\\FasmaOut.txt C:\\\\ZEMB\\\\FasmaOut" set ".txt", 5,
           set in bad ? 1 : 0)
    }
  }
  step(0, "add", "C:\\\\ZEMB\\\\plexamund.exe", 310, 0)
  step(0, "differences", "C:\\\\ZEMB\\\\KESTU.exe", 240, 0)
  body_event = "\"flag\""
  record("")
  body_event = "\"end\""
  record(sprintf(",\"status\":0,\"ms\":%d", now - start))
}'
