#!/usr/bin/env bash
# Starts a Slurm cluster of two nodes inside this machine, for the tests that
# submit real job arrays; needs root. Each node is a slurmd in network, UTS,
# IPC, mount and PID namespaces of its own: its own host name (node1,
# node2), address, process ids and /tmp. slurmctld has a network namespace
# of its own; the addresses (10.231.0.0/24) exist only on interfaces inside
# these namespaces, joined by a bridge in one more namespace, so nothing is
# routed off the machine, the host's own network is left as it is, and no
# port of the host is taken. munged runs as usual, its socket under the
# state directory, which every node sees.
#
# Every file the cluster keeps is under STATE_DIR (default: build/slurm
# under the current directory), which must not be under /dev/shm.
# SETCTL_SLURM_NODES sets the number of nodes (default 2; 1 for a quicker
# cluster). Waits until every node is idle, writes STATE_DIR/env.sh and
# prints it:
#
#   scripts/slurm-up.sh /work/q && source /work/q/env.sh
#   sbatch --parsable --array=0-3 --wrap hostname
#   scripts/slurm-down.sh /work/q
#
# env.sh puts on PATH the Slurm commands (sbatch, squeue, scontrol, scancel,
# sinfo, srun, salloc) that reach the controller in its namespace, and sets
# SETCTL_SLURM_SHARED_DIR, a folder every node sees, where the tests make
# their studies: a node's /tmp is its own.
#
# scripts/slurm-node.sh takes one node away, as a host that loses power,
# and brings it back. A cluster still running from the same STATE_DIR is
# stopped first; the queue, the job ids and the logs start afresh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
started=$EPOCHREALTIME

state=$(realpath -m "${1:-$PWD/build/slurm}")

# Each node has a /tmp and /dev/shm of its own, laid over the machine's. A
# state directory under /tmp is kept in the nodes' sight (the folder of /tmp
# that holds it is bound into theirs); one under /dev/shm, a memory file
# system of its own on each node, or /tmp itself could not be.
case "$state/" in
  /tmp/ | /dev/shm/*)
    echo "slurm-up: the state directory must not be /tmp nor under /dev/shm," \
      "which each node has its own of: $state" >&2
    exit 1
    ;;
esac

mkdir -p "$state"

nodes=${SETCTL_SLURM_NODES:-2}
case "$nodes" in
  [1-9]) ;;
  *)
    echo "slurm-up: SETCTL_SLURM_NODES is not a number of nodes from 1 to 9: $nodes" >&2
    exit 1
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "slurm-up: needs root, to make the nodes' namespaces and run the daemons" >&2
  exit 1
fi

# shellcheck source=scripts/ensure-tools.sh
source "$here/ensure-tools.sh"
setctl_ensure_slurm

# A container may forbid new namespaces, or lack veth or bridge devices;
# each would otherwise fail half way with a message that does not say why.
if ! why=$(unshare --net --uts --ipc --mount --pid --fork --mount-proc true 2>&1); then
  echo "slurm-up: cannot make Linux namespaces here (network, UTS, IPC, mount," \
    "PID), which the nodes are made of: ${why:-unshare failed}" >&2
  exit 1
fi
# shellcheck disable=SC2016
if ! why=$(unshare --net sh -c 'ip link add b0 type bridge && ip link add v0 type veth peer name v1' 2>&1); then
  echo "slurm-up: cannot make bridge and veth devices in a network namespace," \
    "which join the nodes: ${why:-ip link add failed}" >&2
  exit 1
fi

"$here/slurm-down.sh" "$state"

# shellcheck source=scripts/slurm/cluster.sh
source "$here/slurm/cluster.sh"

# A unix socket's path is at most 107 bytes; munged would fail later with a
# message that does not say why.
socket=$state/munge/munge.socket
if [ "${#socket}" -gt 100 ]; then
  echo "slurm-up: state directory path too long for munge's socket: $state" >&2
  exit 1
fi

# The ports are those of the controller's and the nodes' own namespaces, so
# they never meet another cluster's.
ctld_port=${SETCTL_SLURM_PORT:-6817}
case "$ctld_port" in
  '' | *[!0-9]*)
    echo "slurm-up: SETCTL_SLURM_PORT is not a port number: $ctld_port" >&2
    exit 1
    ;;
esac
slurmd_port=$((ctld_port + 1))

# env.sh is written once every node is idle, so that sourcing it cannot
# point at a cluster that failed to start.
rm -f "$state/env.sh"
rm -rf "${state:?}/state" "$state/spool" "$state/log" "$state/run" "${state:?}/bin" \
  "$state/clients" "$state/nodes" "$state/shared" "$state/tmp"
mkdir -p "$state/state" "$state/log" "$state/run" "$state/bin" "$state/clients" "$state/munge"
chmod 0755 "$state/munge"
# Job owners other than root must be able to make their folders here.
mkdir -m 1777 "$state/shared"

node_names=()
for k in $(seq "$nodes"); do
  node_names+=("node$k")
  mkdir -p "$state/spool/node$k" "$state/nodes/node$k"
  # The node's /tmp, which only that node sees there.
  mkdir -m 1777 "$state/nodes/node$k/tmp"
done

# slurmd -C prints this machine as slurm.conf needs it (CPUs, sockets,
# cores, threads, memory); every node claims all of it, so none is drained
# for claiming more than it has.
hardware=$(slurmd -C | sed -n '/^NodeName=/{s/^NodeName=[^ ]* *//;p;q}')
if [ -z "$hardware" ]; then
  echo "slurm-up: slurmd -C printed no node" >&2
  exit 1
fi
node_lines=
for k in $(seq "$nodes"); do
  node_lines+="NodeName=node$k NodeAddr=$setctl_slurm_net.$((10 + k)) $hardware State=UNKNOWN"$'\n'
done

fill() {
  local lines=${node_lines%$'\n'}
  lines=${lines//$'\n'/\\n}
  sed -e "s|@STATE_DIR@|$state|g" -e "s|@CTLD_ADDR@|$setctl_slurm_net.1|g" \
    -e "s|@NODE_LINES@|$lines|g" -e "s|@CTLD_PORT@|$ctld_port|g" \
    -e "s|@SLURMD_PORT@|$slurmd_port|g" -e "s|@CTLD_NS@|$setctl_slurm_ctld_ns|g" \
    -e "s|@ROOT_NET@|$(readlink /proc/self/ns/net)|g" "$1" >"$2"
}
fill "$here/slurm/slurm.conf.in" "$state/slurm.conf"
fill "$here/slurm/task-prolog.sh.in" "$state/bin/task-prolog.sh"
fill "$here/slurm/epilog.sh.in" "$state/bin/epilog.sh"
chmod 0755 "$state/bin/task-prolog.sh" "$state/bin/epilog.sh"
for client in sbatch squeue scontrol scancel sinfo srun salloc; do
  fill "$here/slurm/client.sh.in" "$state/clients/$client"
  chmod 0755 "$state/clients/$client"
done
: >"$state/plugstack.conf"
export SLURM_CONF=$state/slurm.conf
PATH=$state/clients:$PATH

fail() {
  echo "slurm-up: $1" >&2
  local log
  for log in "$state/log/munged.log" "$state/log/slurmctld.log" "$state/log/slurmctld.out" \
    "$state/log/slurmd-"*.log "$state/log/slurmd-"*.out; do
    [ -s "$log" ] || continue
    echo "--- last lines of $log" >&2
    tail -n 15 "$log" >&2
  done
  "$here/slurm-down.sh" "$state" || true
  exit 1
}

# A start cut short leaves nothing running.
trap 'fail "interrupted"' INT TERM HUP

# The network: a bridge in a namespace of its own, and a veth pair from it
# into the controller's namespace and into each node's. Each pair is made
# inside the bridge's namespace, so no interface ever shows in the host's.
ns() { ip netns add "$1" || fail "could not make network namespace $1"; }
ns "$setctl_slurm_bridge_ns"
ns "$setctl_slurm_ctld_ns"
for node in "${node_names[@]}"; do ns "$setctl_slurm_prefix$node"; done
{
  ip -n "$setctl_slurm_bridge_ns" link set lo up
  ip -n "$setctl_slurm_bridge_ns" link add br0 type bridge
  ip -n "$setctl_slurm_bridge_ns" link set br0 up
} || fail "could not make the bridge in $setctl_slurm_bridge_ns"
# plug NAMESPACE PORT ADDRESS: eth0 in NAMESPACE, with ADDRESS, on the bridge.
plug() {
  {
    ip -n "$setctl_slurm_bridge_ns" link add "$2" type veth peer name eth0 netns "$1" &&
      ip -n "$setctl_slurm_bridge_ns" link set "$2" master br0 up &&
      ip -n "$1" link set lo up &&
      ip -n "$1" addr add "$3/24" dev eth0 &&
      ip -n "$1" link set eth0 up
  } || fail "could not join namespace $1 to the bridge"
}
plug "$setctl_slurm_ctld_ns" ctld "$setctl_slurm_net.1"
for k in $(seq "$nodes"); do
  plug "$setctl_slurm_prefix${node_names[k - 1]}" "${node_names[k - 1]}" "$setctl_slurm_net.$((10 + k))"
done

# The key is kept from one start to the next; a fresh one per start would
# buy nothing, as only this cluster's daemons read it.
if [ ! -s "$state/munge/munge.key" ]; then
  mungekey --create --keyfile="$state/munge/munge.key" ||
    fail "could not create the munge key"
fi
chmod 0600 "$state/munge/munge.key"

# --force turns munged's checks on the directories above its socket and key
# into warnings: a private parent such as mktemp's would fail them, and every
# client of this cluster runs as root anyway.
setctl_slurm_detached munged --force --socket="$socket" --key-file="$state/munge/munge.key" \
  --pid-file="$state/munge/munged.pid" --log-file="$state/log/munged.log" \
  --seed-file="$state/munge/munged.seed" </dev/null >>"$state/log/munged.log" 2>&1 &
wait "$!" || fail "munged did not start"
munge -n -S "$socket" | unmunge -S "$socket" >/dev/null ||
  fail "munged does not answer on $socket"

# slurmctld checks that the host's name is the controller's.
# shellcheck disable=SC2016
setctl_slurm_detached nsenter --net="/run/netns/$setctl_slurm_ctld_ns" unshare --uts \
  sh -c 'hostname ctld && exec "$@"' sh slurmctld -D -f "$SLURM_CONF" \
  </dev/null >>"$state/log/slurmctld.out" 2>&1 &
echo "$!" >"$state/run/ctld.pid"

for node in "${node_names[@]}"; do
  setctl_slurm_start_node "$node"
done

# Whether the process in pid file $1 has ended. Nothing may reap a daemon
# that died, so its zombie counts as ended.
ended() {
  local pid stat
  pid=$(cat "$1" 2>/dev/null || true)
  [ -n "$pid" ] || return 1
  stat=$(cat "/proc/$pid/stat" 2>/dev/null || true)
  stat=${stat##*) }
  case "$stat" in '' | Z*) return 0 ;; esac
  return 1
}

# Waits up to 30 s for every node to be idle with no job in the queue, while
# the daemons still run.
wait_idle() {
  local deadline=$((SECONDS + 30)) states idle node
  idle=$(printf 'idle\n%.0s' "${node_names[@]}")
  while :; do
    states=$(sinfo -h -N -o %T 2>/dev/null || true)
    if [ "$states" = "$idle" ] && [ -z "$(squeue -h -o %i 2>/dev/null || echo busy)" ]; then
      return 0
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      fail "nodes not idle after 30 s: $(sinfo -h -N -o '%N %T' 2>&1 | tr '\n' ' ')"
    fi
    ended "$state/run/ctld.pid" && fail "slurmctld exited"
    for node in "${node_names[@]}"; do
      ended "$state/run/node-$node.pid" && fail "$node's slurmd exited"
    done
    sleep 0.1
  done
}

# The nodes turn idle once each slurmd has registered with the controller;
# about a second after the start.
wait_idle

# slurmctld reads SchedulerParameters on its first scheduling pass only, and
# for batch jobs that pass comes 3 s after it started, the default
# batch_sched_delay: the first sbatch would wait that long. An srun
# allocation is granted at once and its end runs that pass, so one short
# srun makes the first batch job start as soon as later ones do. One on
# every node also shows that a job runs there at all.
timeout 30 srun -J slurm-up-warmup -N "$nodes" -n "$nodes" true </dev/null >/dev/null \
  2>"$state/log/warmup.err" ||
  fail "a first job did not run: $(head -c 500 "$state/log/warmup.err")"
wait_idle

elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
{
  printf 'export SLURM_CONF=%q\n' "$SLURM_CONF"
  # shellcheck disable=SC2016
  printf 'export PATH=%q:"$PATH"\n' "$state/clients"
  printf 'export SETCTL_SLURM_SHARED_DIR=%q\n' "$state/shared"
} >"$state/env.sh"
echo "slurm-up: ${node_names[*]} idle after ${elapsed} s;" \
  "state in $state" >&2
cat "$state/env.sh"
