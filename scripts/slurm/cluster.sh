# shellcheck shell=bash disable=SC2034,SC2154
# What scripts/slurm-up.sh, slurm-down.sh and slurm-node.sh share about one
# test cluster, sourced after they set $state (its state directory) and
# $here (their own folder).

# The names of the cluster's Linux namespaces are made from the state
# directory's path, so clusters started from two directories never share a
# namespace, and a cluster left half started is found again by the next
# start or stop from the same directory.
setctl_slurm_tag=$(printf '%s' "$state" | md5sum | cut -c1-8)
# Every namespace of this cluster has this prefix, and nothing else has it.
setctl_slurm_prefix=setctl-$setctl_slurm_tag-
# The bridge, with no address; the controller; node K is ${prefix}nodeK.
setctl_slurm_bridge_ns=${setctl_slurm_prefix}bridge
setctl_slurm_ctld_ns=${setctl_slurm_prefix}ctld
# Private addresses, only ever on interfaces inside these namespaces: the
# controller .1, node K .(10 + K).
setctl_slurm_net=10.231.0

# Runs a daemon with no descriptor of ours but the three standard ones,
# which the caller points elsewhere, and in a session of its own: munged
# keeps whatever it inherits, and a caller reading our output, or a test
# harness's pipe, would then wait for it to end; a terminal's ^C to the
# caller is not for the cluster. Called with &, so that it execs in the
# background shell and $! is the daemon's pid.
setctl_slurm_detached() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -gt 2 ] && eval "exec $fd>&-"
  done
  exec setsid "$@"
}

# setctl_slurm_start_node NODE: starts slurmd of NODE in the node's own
# namespaces (its network namespace must be there), without waiting for it
# to register. The node's unshare stays outside the node's PID namespace,
# and its pid, in run/node-NODE.pid, is the node's handle: its child is the
# node's first process, and when unshare is killed so is that child, and
# with it everything the node runs.
setctl_slurm_start_node() {
  setctl_slurm_detached nsenter --net="/run/netns/$setctl_slurm_prefix$1" \
    unshare --uts --ipc --mount --propagation private --pid --fork --mount-proc --kill-child \
    "$here/slurm/node-init.sh" "$1" "$state" </dev/null >>"$state/log/node-$1.out" 2>&1 &
  echo "$!" >"$state/run/node-$1.pid"
}
