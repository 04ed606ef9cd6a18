# shellcheck shell=bash disable=SC2034,SC2154
# The names of one test cluster's Linux namespaces, sourced by
# scripts/slurm-up.sh and scripts/slurm-down.sh after they set $state.
# They are made from the state directory's path, so clusters started from
# two directories never share a namespace, and a cluster left half started
# is found again by the next start or stop from the same directory.

setctl_slurm_tag=$(printf '%s' "$state" | md5sum | cut -c1-8)
# Every namespace of this cluster has this prefix, and nothing else has it.
setctl_slurm_prefix=setctl-$setctl_slurm_tag-
# The bridge, with no address; the controller; node K is ${prefix}nodeK.
setctl_slurm_bridge_ns=${setctl_slurm_prefix}bridge
setctl_slurm_ctld_ns=${setctl_slurm_prefix}ctld
# Private addresses, only ever on interfaces inside these namespaces: the
# controller .1, node K .(10 + K).
setctl_slurm_net=10.231.0
