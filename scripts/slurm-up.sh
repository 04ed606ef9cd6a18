#!/usr/bin/env bash
# Starts a one-node Slurm cluster inside this machine, for the tests that
# submit real job arrays: munged, slurmctld and slurmd, all run as root with
# every file they keep under STATE_DIR (default: build/slurm under the
# current directory). Waits until the node is idle, writes STATE_DIR/env.sh
# and prints the line that points the Slurm commands at this cluster:
#
#   scripts/slurm-up.sh /tmp/q && source /tmp/q/env.sh
#   sbatch --parsable --array=0-3%2 --wrap 'echo $SLURM_ARRAY_TASK_ID'
#   scripts/slurm-down.sh /tmp/q
#
# A cluster still running from the same STATE_DIR is stopped first; the
# queue, the job ids and the logs start afresh. SETCTL_SLURM_PORT moves the
# controller's port (slurmd takes the next one), for a second cluster beside
# a first.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
started=$EPOCHREALTIME

state=${1:-$PWD/build/slurm}
mkdir -p "$state"
state=$(cd "$state" && pwd -P)

# shellcheck source=scripts/ensure-tools.sh
source "$here/ensure-tools.sh"
setctl_ensure_slurm

"$here/slurm-down.sh" "$state"

# A unix socket's path is at most 107 bytes; munged would fail later with a
# message that does not say why.
socket=$state/munge/munge.socket
if [ "${#socket}" -gt 100 ]; then
  echo "slurm-up: state directory path too long for munge's socket: $state" >&2
  exit 1
fi

ctld_port=${SETCTL_SLURM_PORT:-6817}
case "$ctld_port" in
  '' | *[!0-9]*)
    echo "slurm-up: SETCTL_SLURM_PORT is not a port number: $ctld_port" >&2
    exit 1
    ;;
esac
slurmd_port=$((ctld_port + 1))

# Whether something listens on TCP port $1. A second cluster on the same
# ports would otherwise half start, its commands answered by the first one's
# controller, and fail with a message that does not say why.
port_taken() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# env.sh is written once the node is idle, so that sourcing it cannot point
# at a cluster that failed to start.
rm -f "$state/env.sh"
for port in "$ctld_port" "$slurmd_port"; do
  if port_taken "$port"; then
    echo "slurm-up: port $port is in use, by another cluster perhaps;" \
      "set SETCTL_SLURM_PORT to a free pair of ports" >&2
    exit 1
  fi
done

rm -rf "${state:?}/state" "$state/spool" "$state/tmp" "$state/log" "$state/run" "${state:?}/bin"
mkdir -p "$state/state" "$state/spool" "$state/log" "$state/run" "$state/bin" "$state/munge"
chmod 0755 "$state/munge"
# Job owners other than root must be able to make their TMPDIR here.
mkdir "$state/tmp"
chmod 1777 "$state/tmp"

# slurmd -C prints the node as slurm.conf needs it (name, CPUs, sockets,
# cores, threads, memory), so the node registers without being drained for
# claiming more than it has.
node_line=$(slurmd -C | sed -n '/^NodeName=/{p;q}')
node_name=${node_line#NodeName=}
node_name=${node_name%% *}
if [ -z "$node_name" ]; then
  echo "slurm-up: slurmd -C printed no node" >&2
  exit 1
fi

fill() {
  sed -e "s|@STATE_DIR@|$state|g" -e "s|@NODE_NAME@|$node_name|g" \
    -e "s|@NODE_LINE@|$node_line|g" -e "s|@CTLD_PORT@|$ctld_port|g" \
    -e "s|@SLURMD_PORT@|$slurmd_port|g" "$1" >"$2"
}
fill "$here/slurm/slurm.conf.in" "$state/slurm.conf"
fill "$here/slurm/task-prolog.sh.in" "$state/bin/task-prolog.sh"
fill "$here/slurm/epilog.sh.in" "$state/bin/epilog.sh"
chmod 0755 "$state/bin/task-prolog.sh" "$state/bin/epilog.sh"
: >"$state/plugstack.conf"
export SLURM_CONF=$state/slurm.conf

fail() {
  echo "slurm-up: $1" >&2
  local log
  for log in "$state/log/munged.log" "$state/log/slurmctld.log" "$state/log/slurmd.log"; do
    [ -s "$log" ] || continue
    echo "--- last lines of $log" >&2
    tail -n 15 "$log" >&2
  done
  "$here/slurm-down.sh" "$state" || true
  exit 1
}

# The key is kept from one start to the next; a fresh one per start would
# buy nothing, as only this cluster's daemons read it.
if [ ! -s "$state/munge/munge.key" ]; then
  mungekey --create --keyfile="$state/munge/munge.key" ||
    fail "could not create the munge key"
fi
chmod 0600 "$state/munge/munge.key"

# Runs a daemon with no descriptor of ours but the three standard ones,
# which the caller points elsewhere: munged keeps whatever it inherits, and a
# caller reading this script's output, or a test harness's pipe, would then
# wait for it to end.
detached() {
  (
    local fd
    for fd in /proc/self/fd/*; do
      fd=${fd##*/}
      [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
    exec "$@"
  )
}

# --force turns munged's checks on the directories above its socket and key
# into warnings: a private parent such as mktemp's would fail them, and every
# client of this cluster runs as root anyway.
detached munged --force --socket="$socket" --key-file="$state/munge/munge.key" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/log/munged.log" \
  --seed-file="$state/munge/munged.seed" </dev/null >>"$state/log/munged.log" 2>&1 ||
  fail "munged did not start"
munge -n -S "$socket" | unmunge -S "$socket" >/dev/null ||
  fail "munged does not answer on $socket"

detached slurmctld -f "$SLURM_CONF" </dev/null >>"$state/log/slurmctld.out" 2>&1 ||
  fail "slurmctld did not start"
detached slurmd -f "$SLURM_CONF" </dev/null >>"$state/log/slurmd.out" 2>&1 ||
  fail "slurmd did not start"

# Waits up to 30 s for the node to be idle with no job in the queue, while
# both daemons still run.
wait_idle() {
  local deadline=$((SECONDS + 30)) node_state daemon pid stat
  while :; do
    node_state=$(sinfo -h -N -n "$node_name" -o %T 2>/dev/null || true)
    if [ "$node_state" = idle ] && [ -z "$(squeue -h -o %i 2>/dev/null || echo busy)" ]; then
      return 0
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "node $node_name not idle after 30 s (state: ${node_state:-none})"
    fi
    for daemon in slurmctld slurmd; do
      pid=$(cat "$state/run/$daemon.pid" 2>/dev/null || true)
      [ -n "$pid" ] || continue
      # Nothing may reap a daemon that died, so its zombie counts as dead.
      stat=$(cat "/proc/$pid/stat" 2>/dev/null || true)
      stat=${stat##*) }
      case "$stat" in '' | Z*) fail "$daemon exited" ;; esac
    done
    sleep 0.1
  done
}

# The node turns idle once slurmd has registered with the controller; about
# a second after the start.
wait_idle

# slurmctld reads SchedulerParameters on its first scheduling pass only, and
# for batch jobs that pass comes 3 s after it started, the default
# batch_sched_delay: the first sbatch would wait that long. An srun
# allocation is granted at once and its end runs that pass, so one short
# srun makes the first batch job start as soon as later ones do. It also
# shows that a job runs here at all.
timeout 30 srun -J slurm-up-warmup -n1 true </dev/null >/dev/null 2>"$state/log/warmup.err" ||
  fail "a first job did not run: $(head -c 500 "$state/log/warmup.err")"
wait_idle

elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
printf 'export SLURM_CONF=%q\n' "$SLURM_CONF" >"$state/env.sh"
echo "slurm-up: node $node_name idle after ${elapsed} s; state in $state" >&2
cat "$state/env.sh"
