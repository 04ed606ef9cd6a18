#!/bin/bash
# The first process of one node of the test cluster, started by
# scripts/slurm-up.sh in the node's own network, UTS, IPC, mount and PID
# namespaces: it names the host, gives the node a /tmp and /dev/shm of its
# own, and runs slurmd until slurmd ends. As the PID namespace's first
# process it inherits every orphan there, and bash reaps them; when it ends,
# the kernel kills whatever the node still runs, so no task outlives its
# node.
#
#   node-init.sh NODE STATE_DIR
set -uo pipefail
node=$1
state=$2

hostname "$node"
mount --bind "$state/nodes/$node/tmp" /tmp
mount -t tmpfs -o mode=1777,size=256m "shm-$node" /dev/shm

slurmd -D -N "$node" -f "$state/slurm.conf" </dev/null >>"$state/log/slurmd-$node.out" 2>&1 &
daemon=$!
trap 'kill -TERM "$daemon" 2>/dev/null' TERM INT HUP
# wait returns early when a trap runs; slurmd may still be shutting down.
while kill -0 "$daemon" 2>/dev/null; do
  wait "$daemon"
done
