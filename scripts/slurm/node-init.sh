#!/bin/bash
# The first process of one node of the test cluster, started by
# scripts/slurm-up.sh in the node's own network, UTS, IPC, mount and PID
# namespaces: it names the host, gives the node a /tmp and /dev/shm of its
# own (the state directory kept in sight), and runs slurmd until slurmd ends. As the PID namespace's first
# process it inherits every orphan there, and bash reaps them; when it ends,
# the kernel kills whatever the node still runs, so no task outlives its
# node.
#
#   node-init.sh NODE STATE_DIR
set -uo pipefail
node=$1
state=$2

hostname "$node"
# A state directory under the machine's /tmp (a clone tried out there) stays
# in the node's sight: the folder of /tmp that holds it is bound at the same
# path inside the node's own /tmp, and nothing else of the machine's /tmp.
node_tmp=$state/nodes/$node/tmp
case "$state/" in
  /tmp/?*/)
    kept=${state#/tmp/}
    kept=${kept%%/*}
    mkdir -p "$node_tmp/$kept"
    mount --bind "/tmp/$kept" "$node_tmp/$kept"
    mount --rbind "$node_tmp" /tmp
    ;;
  *) mount --bind "$node_tmp" /tmp ;;
esac
mount -t tmpfs -o mode=1777,size=256m "shm-$node" /dev/shm

slurmd -D -N "$node" -f "$state/slurm.conf" </dev/null >>"$state/log/slurmd-$node.out" 2>&1 &
daemon=$!
trap 'kill -TERM "$daemon" 2>/dev/null' TERM INT HUP
# wait returns early when a trap runs; slurmd may still be shutting down.
while kill -0 "$daemon" 2>/dev/null; do
  wait "$daemon"
done
