#!/usr/bin/env bash
# Stops the one-node Slurm cluster that scripts/slurm-up.sh started from
# STATE_DIR (default: build/slurm under the current directory): its jobs,
# slurmd, slurmctld and munged. Leaves nothing of that cluster running, or
# exits non-zero saying what is left. Does nothing when nothing runs.
set -euo pipefail

state=${1:-$PWD/build/slurm}
[ -d "$state" ] || exit 0
state=$(cd "$state" && pwd -P)
export SLURM_CONF=$state/slurm.conf

# Whether any of the pids still runs. Often nothing reaps a daemon that
# ended here, and a zombie has ended all the same.
alive() {
  local pid stat
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    [ "${stat:0:1}" = Z ] || return 0
  done
  return 1
}

# The pid in FILE when that process still runs the program NAME; a stale
# file's pid may by now belong to anything else.
live_pid() {
  local pid comm
  pid=$(cat "$2" 2>/dev/null || true)
  case "$pid" in '' | *[!0-9]*) return 0 ;; esac
  comm=$(cat "/proc/$pid/comm" 2>/dev/null || true)
  if [ "$comm" = "$1" ] && alive "$pid"; then
    echo "$pid"
  fi
}

# Waits up to $1 tenths of a second for the other arguments' processes to
# end.
wait_gone() {
  local tenths=$1
  shift
  while alive "$@"; do
    [ "$tenths" -le 0 ] && return 1
    sleep 0.1
    tenths=$((tenths - 1))
  done
}

stop() {
  [ "$#" -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  wait_gone 30 "$@" && return 0
  kill -KILL "$@" 2>/dev/null || true
  wait_gone 30 "$@" || true
}

# What outlives a daemon that was killed or lost its pid file: the daemons,
# known by their command line; slurmstepd, and slurmctld's helper
# slurmscriptd, by the daemon's log they keep open; and the jobs' tasks by
# the TMPDIR under the state directory that the task prolog gave them.
strays() {
  local dir pid comm var
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] && continue
    { read -r comm <"$dir/comm"; } 2>/dev/null || continue
    case "$comm" in
      slurmctld | slurmd | munged)
        case "$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline")" in
          *" $state/slurm.conf "* | *"=$state/munge/munge.socket "*)
            echo "$pid"
            continue
            ;;
        esac
        ;;
      slurmstepd | slurmscriptd)
        if [ "$(readlink "$dir/fd/"* 2>/dev/null |
          grep -cxF -e "$state/log/slurmd.log" -e "$state/log/slurmctld.log")" -gt 0 ]; then
          echo "$pid"
          continue
        fi
        ;;
    esac
    while IFS= read -r -d '' var; do
      case "$var" in
        "TMPDIR=$state/tmp/"*)
          echo "$pid"
          break
          ;;
      esac
    done 2>/dev/null <"$dir/environ" || true
  done
}

# The pid files go away with scontrol shutdown, so they are read first.
ctld=$(live_pid slurmctld "$state/run/slurmctld.pid")
slurmd=$(live_pid slurmd "$state/run/slurmd.pid")
munged=$(live_pid munged "$state/munge/munged.pid")

if [ -n "$ctld" ] && [ -f "$SLURM_CONF" ]; then
  # Jobs outlive slurmd's shutdown; cancelled while both daemons still work,
  # slurmstepd ends their tasks and the epilog removes their TMPDIR.
  jobs=$(timeout 15 squeue -h -o %F 2>/dev/null | sort -u || true)
  if [ -n "$jobs" ]; then
    # shellcheck disable=SC2086
    timeout 15 scancel $jobs 2>/dev/null || true
    for _ in $(seq 100); do
      [ -z "$(timeout 15 squeue -h -t R,CG,S -o %i 2>/dev/null || true)" ] && break
      sleep 0.1
    done
  fi
  timeout 15 scontrol shutdown >/dev/null 2>&1 || true
fi

daemons=()
[ -z "$ctld" ] || daemons+=("$ctld")
[ -z "$slurmd" ] || daemons+=("$slurmd")
if [ "${#daemons[@]}" -gt 0 ] && ! wait_gone 100 "${daemons[@]}"; then
  stop "${daemons[@]}"
fi

mapfile -t left < <(strays)
stop "${left[@]}"
# Last, as slurmctld and slurmd need it right to the end of their shutdown.
[ -z "$munged" ] || stop "$munged"

rm -f "$state/run/slurmctld.pid" "$state/run/slurmd.pid"
# The epilog does not run for jobs whose slurmd was gone.
rm -rf "$state/tmp/job_"*

mapfile -t left < <(strays)
left+=("${ctld:-}" "${slurmd:-}" "${munged:-}")
still=()
for pid in "${left[@]}"; do
  [ -n "$pid" ] && alive "$pid" && still+=("$pid")
done
if [ "${#still[@]}" -gt 0 ]; then
  echo "slurm-down: still running after SIGKILL: ${still[*]}" >&2
  exit 1
fi
