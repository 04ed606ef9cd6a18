#!/usr/bin/env bash
# Takes one node of the cluster that scripts/slurm-up.sh started from
# STATE_DIR away, or brings it back, for tests of what a study does when a
# host is lost while its tasks run:
#
#   scripts/slurm-node.sh STATE_DIR NODE kill
#       every process of NODE ends at once, as when its host loses power
#       (its files under /tmp stay as they were), and the controller is told
#       the node is down, which ends or requeues the node's jobs as after a
#       node failure.
#   scripts/slurm-node.sh STATE_DIR NODE start
#       NODE's slurmd runs again; waits up to 30 s for the node to be idle.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "$#" -ne 3 ] || { [ "$3" != kill ] && [ "$3" != start ]; }; then
  echo "usage: slurm-node.sh STATE_DIR NODE kill|start" >&2
  exit 2
fi
if ! state=$(cd "$1" 2>/dev/null && pwd -P) || [ ! -f "$state/slurm.conf" ]; then
  echo "slurm-node: no cluster in $1" >&2
  exit 1
fi
node=$2
# shellcheck source=scripts/slurm/cluster.sh
source "$here/slurm/cluster.sh"
export SLURM_CONF=$state/slurm.conf
PATH=$state/clients:$PATH
if [ ! -e "/run/netns/$setctl_slurm_prefix$node" ]; then
  echo "slurm-node: the cluster in $state has no node $node running or stopped" >&2
  exit 1
fi

# The node's unshare, when it still runs; a zombie has ended.
node_pid() {
  local pid stat
  pid=$(cat "$state/run/node-$node.pid" 2>/dev/null || true)
  case "$pid" in '' | *[!0-9]*) return 0 ;; esac
  [ "$(cat "/proc/$pid/comm" 2>/dev/null || true)" = unshare ] || return 0
  stat=$(cat "/proc/$pid/stat" 2>/dev/null || true)
  stat=${stat##*) }
  case "$stat" in '' | Z*) return 0 ;; esac
  echo "$pid"
}

if [ "$3" = kill ]; then
  pid=$(node_pid)
  if [ -n "$pid" ]; then
    # unshare passes SIGKILL on to the node's first process, and the kernel
    # ends the rest of the node's PID namespace with it.
    kill -KILL "$pid"
    for _ in $(seq 100); do
      [ -z "$(node_pid)" ] && break
      sleep 0.1
    done
    if [ -n "$(node_pid)" ]; then
      echo "slurm-node: $node still runs 10 s after SIGKILL" >&2
      exit 1
    fi
  fi
  timeout 15 scontrol update nodename="$node" state=down reason="killed by slurm-node.sh"
  exit 0
fi

if [ -n "$(node_pid)" ]; then
  echo "slurm-node: $node runs already" >&2
  exit 1
fi
setctl_slurm_start_node "$node"
# A DOWN node turns idle when its slurmd registers (ReturnToService=2).
for _ in $(seq 300); do
  [ "$(sinfo -h -N -n "$node" -o %T 2>/dev/null || true)" = idle ] && exit 0
  sleep 0.1
done
echo "slurm-node: $node not idle 30 s after its start:" \
  "$(sinfo -h -N -n "$node" -o %T 2>&1); see $state/log/slurmd-$node.log" >&2
exit 1
