#!/usr/bin/env bash
# Stops the Slurm cluster that scripts/slurm-up.sh started from STATE_DIR
# (default: build/slurm under the current directory): its jobs, the nodes
# and everything they run, slurmctld, munged, and the network namespaces
# with their bridge and interfaces. Works however the cluster was left,
# half started or with daemons killed; leaves nothing of it running, or
# exits non-zero saying what is left. Does nothing when nothing runs.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
state=${1:-$PWD/build/slurm}
[ -d "$state" ] || exit 0
state=$(cd "$state" && pwd -P)
# shellcheck source=scripts/slurm/cluster.sh
source "$here/slurm/cluster.sh"
export SLURM_CONF=$state/slurm.conf
PATH=$state/clients:$PATH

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

# Ends the processes: SIGTERM, and SIGKILL to those left after $1 tenths of
# a second.
stop() {
  local tenths=$1
  shift
  [ "$#" -gt 0 ] || return 0
  kill -TERM "$@" 2>/dev/null || true
  wait_gone "$tenths" "$@" && return 0
  kill -KILL "$@" 2>/dev/null || true
  wait_gone 30 "$@" || true
}

# This cluster's network namespaces, as named in /run/netns.
our_namespaces() {
  local file
  for file in /run/netns/"$setctl_slurm_prefix"*; do
    [ -e "$file" ] && echo "${file##*/}"
  done
  return 0
}

# Every process of this cluster: whatever is in one of its network
# namespaces (slurmctld, the nodes with their daemons and tasks, a Slurm
# command run through the wrappers), munged by its socket, any daemon
# started with this cluster's files that has lost its namespace, and the
# tasks of a cluster that an earlier slurm-up ran without namespaces from
# the same directory, known by the TMPDIR it gave them there.
strays() {
  local inodes=() name pid comm dir var
  for name in $(our_namespaces); do
    inodes+=("$(stat -L -c %i "/run/netns/$name" 2>/dev/null)")
  done
  if [ "${#inodes[@]}" -gt 0 ]; then
    # One stat for all: a process per process would take seconds.
    stat -L -c '%i %n' /proc/[0-9]*/ns/net 2>/dev/null |
      awk -v list="${inodes[*]}" -v self="$$" '
        BEGIN { n = split(list, l, " "); for (i = 1; i <= n; i++) ours[l[i]] = 1 }
        ($1 in ours) { split($2, p, "/"); if (p[3] != self) print p[3] }' || true
  fi
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] && continue
    { read -r comm <"$dir/comm"; } 2>/dev/null || continue
    case "$comm" in
      slurmctld | slurmd | munged | node-init.sh | unshare | nsenter)
        case " $(tr '\0' ' ' 2>/dev/null <"$dir/cmdline") " in
          *" $state/slurm.conf "* | *"=$state/munge/munge.socket "* | *" $state "*)
            echo "$pid"
            continue
            ;;
        esac
        ;;
      # They write over their command line, but keep their daemon's log open.
      slurmstepd | slurmscriptd)
        if readlink "$dir/fd/"* 2>/dev/null | grep -q "^$state/log/"; then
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
ctld=$(live_pid slurmctld "$state/run/ctld.pid")
node_pids=()
for file in "$state/run/node-"*.pid; do
  [ -e "$file" ] || continue
  pid=$(live_pid unshare "$file")
  [ -z "$pid" ] || node_pids+=("$pid")
done
munged=$(live_pid munged "$state/munge/munged.pid")

asked=
if [ -n "$ctld" ] && [ -f "$SLURM_CONF" ] && [ -x "$state/clients/squeue" ]; then
  # Cancelled while the daemons still work, the jobs' epilogs run; the
  # nodes' end would kill the tasks all the same.
  jobs=$(timeout 15 squeue -h -o %F 2>/dev/null | sort -u || true)
  if [ -n "$jobs" ]; then
    # shellcheck disable=SC2086
    timeout 15 scancel $jobs 2>/dev/null || true
    for _ in $(seq 50); do
      [ -z "$(timeout 15 squeue -h -t R,CG,S -o %i 2>/dev/null || true)" ] && break
      sleep 0.1
    done
  fi
  timeout 15 scontrol shutdown >/dev/null 2>&1 && asked=1
fi

# A node ends when its slurmd does, and the kernel then ends all it ran.
daemons=()
[ -z "$ctld" ] || daemons+=("$ctld")
daemons+=("${node_pids[@]}")
if [ "${#daemons[@]}" -gt 0 ] && { [ -z "$asked" ] || ! wait_gone 100 "${daemons[@]}"; }; then
  # Killing a node's unshare kills the node's first process, and with it the
  # node.
  stop 30 "${daemons[@]}"
fi

# What is left after the daemons are gone has had its chance to end well.
mapfile -t left < <(strays | grep -vx -e "${munged:-none}" | sort -u)
stop 10 "${left[@]}"
# Last, as slurmctld and slurmd need it right to the end of their shutdown.
[ -z "$munged" ] || stop 30 "$munged"

for name in $(our_namespaces); do
  ip netns delete "$name" 2>/dev/null || true
done
rm -f "$state/run/"*.pid
# The epilog does not run for jobs whose node was stopped under them.
rm -rf "$state/nodes/"*/tmp/job_*

mapfile -t left < <(strays)
left+=("${ctld:-}" "${node_pids[@]}" "${munged:-}")
still=()
for pid in "${left[@]}"; do
  [ -n "$pid" ] && alive "$pid" && still+=("$pid")
done
status=0
if [ "${#still[@]}" -gt 0 ]; then
  echo "slurm-down: still running after SIGKILL: ${still[*]}" >&2
  status=1
fi
namespaces=$(our_namespaces | tr '\n' ' ')
if [ -n "$namespaces" ]; then
  echo "slurm-down: network namespaces left: $namespaces" >&2
  status=1
fi
exit "$status"
