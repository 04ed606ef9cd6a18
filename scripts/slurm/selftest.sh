#!/usr/bin/env bash
# Checks that scripts/slurm-up.sh gives a cluster the job-array tests can
# rely on, and that scripts/slurm-down.sh leaves nothing behind however the
# cluster was left: every node takes tasks and is a host of its own (name,
# process ids, /tmp); a throttled array runs every task with a TMPDIR of its
# own that is gone when the job is; a cancelled job's processes end; and no
# process, namespace, interface or mount outlives slurm-down, after a clean
# run, after daemons killed half way, and after a start that got no further
# than its namespaces. Prints how long the cluster took to come up and to go
# down. Needs root. SETCTL_SLURM_NODES=1 checks a one-node cluster.
set -euo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cycle_start=$EPOCHREALTIME
nodes=${SETCTL_SLURM_NODES:-2}
passed=0
failed=0

check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
  fi
}

seconds_since() {
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

# Beside the clone, wherever it is.
mkdir -p "$scripts/../build"
state=$(mktemp -d "$(cd "$scripts/../build" && pwd)/slurm-selftest.XXXXXX")
# shellcheck source=scripts/slurm/cluster.sh
source "$scripts/slurm/cluster.sh"
out=$state/shared/out
cleanup() {
  "$scripts/slurm-down.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

# The processes, zombies aside, still tied to this test's cluster: in one
# of its network namespaces, started with a path under its state directory,
# or working or holding a file there. Other clusters do not count.
tied_to_state() {
  local dir pid stat cmdline inodes=() file
  for file in /run/netns/"$setctl_slurm_prefix"*; do
    [ -e "$file" ] && inodes+=("$(stat -L -c %i "$file")")
  done
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    stat=${stat##*) }
    [ "${stat:0:1}" = Z ] && continue
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline" || true)
    if [[ "$cmdline" == *"$state"* ]] ||
      readlink "$dir/cwd" "$dir/fd/"* 2>/dev/null | grep -q "^$state/" ||
      { [ "${#inodes[@]}" -gt 0 ] &&
        printf '%s\n' "${inodes[@]}" | grep -qx "$(stat -L -c %i "$dir/ns/net" 2>/dev/null)"; }; then
      echo "$pid"
    fi
  done
}

# What slurm-down must leave as it found it: the namespaces, the host's
# interfaces, the mounts.
leftovers() {
  ip netns list | grep -F "$setctl_slurm_prefix" || true
  grep -F -e "$state" -e "$setctl_slurm_prefix" /proc/mounts || true
}
links_before=$(ip -o link show | awk -F': ' '{ print $2 }' | sort)
links_now() { ip -o link show | awk -F': ' '{ print $2 }' | sort; }

# The pid on this machine of process $2 of node $1, if it still runs.
host_pid() {
  local netns pid
  netns=$(stat -L -c %i "/run/netns/$setctl_slurm_prefix$1" 2>/dev/null) || return 0
  for pid in $(stat -L -c '%i %n' /proc/[0-9]*/ns/net 2>/dev/null |
    awk -v n="$netns" '$1 == n { split($2, p, "/"); print p[3] }'); do
    if [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$pid/status" 2>/dev/null)" = "$2" ]; then
      echo "$pid"
      return 0
    fi
  done
}

# Waits up to $1 seconds for job $2 to leave the queue (squeue lists only
# pending, running and completing jobs unless told otherwise).
wait_gone() {
  local deadline=$((SECONDS + $1))
  while [ -n "$(squeue -h -j"$2" -o %i)" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Waits up to 30 s for file $1 to hold something.
wait_file() {
  local deadline=$((SECONDS + 30))
  until [ -s "$1" ] || [ "$SECONDS" -ge "$deadline" ]; do
    sleep 0.1
  done
  [ -s "$1" ]
}

# The refusals that say what is wrong before anything starts.
refused=$(bash "$scripts/slurm-up.sh" /dev/shm/setctl-slurm-refused 2>&1 >/dev/null || true)
check "a state directory under /dev/shm is refused ($refused)" \
  test "${refused#*nor under /dev/shm}" != "$refused"
refused=$(SETCTL_SLURM_NODES=x bash "$scripts/slurm-up.sh" "$state" 2>&1 >/dev/null || true)
check "a bad number of nodes is refused ($refused)" \
  test "${refused#*SETCTL_SLURM_NODES}" != "$refused"
check "nothing made under /dev/shm for a refused state directory" \
  [ ! -e /dev/shm/setctl-slurm-refused ]

up_start=$EPOCHREALTIME
# Not eval "$(slurm-up.sh)": eval of nothing succeeds, and a failed start
# would go unnoticed.
env_lines=$("$scripts/slurm-up.sh" "$state")
eval "$env_lines"
up_seconds=$(seconds_since "$up_start")
check "SLURM_CONF points at the state directory" [ "$SLURM_CONF" = "$state/slurm.conf" ]
check "the cluster's sbatch comes first on PATH" [ "$(command -v sbatch)" = "$state/clients/sbatch" ]
# shellcheck disable=SC2016
check "env.sh sets the same" bash -c 'source "$1/env.sh" &&
  [ "$SLURM_CONF" = "$1/slurm.conf" ] && [ "$SETCTL_SLURM_SHARED_DIR" = "$1/shared" ] &&
  [ "$(command -v squeue)" = "$1/clients/squeue" ]' _ "$state"
check "$nodes nodes idle after slurm-up" \
  [ "$(sinfo -h -N -o %T | sort | uniq -c | awk '{ print $1, $2 }')" = "$nodes idle" ]
check "the host has no interface it had not before" [ "$(links_now)" = "$links_before" ]

# Each task notes its id, host, TMPDIR, whether it could write there, and
# when it ran, to see that two ran side by side and never more than two.
mkdir -p "$out"
# shellcheck disable=SC2016
array_job=$(sbatch --parsable --array=0-3%2 -o /dev/null -e "$out/%a.err" --wrap '
  f='"$out"'/task.$SLURM_ARRAY_TASK_ID
  start=$(date +%s.%N)
  echo ok >"${TMPDIR:-/nonexistent}/probe" && probe=$(cat "$TMPDIR/probe")
  sleep 1
  printf "%s\n%s\n%s\n%s %s\n%s\n" "$SLURM_ARRAY_TASK_ID" "$TMPDIR" "${probe:-}" "$start" \
    "$(date +%s.%N)" "$(hostname)" >"$f"')
check "array job left the queue within 60 s" wait_gone 60 "$array_job"

states=$(squeue -h -t all -j"$array_job" -o %T | sort | uniq -c | awk '{ print $1, $2 }')
check "4 array tasks COMPLETED and still listed (got: $states)" [ "$states" = "4 COMPLETED" ]

tmpdirs=()
spans=()
hosts=()
for task in 0 1 2 3; do
  f=$out/task.$task
  if [ ! -f "$f" ]; then
    check "task $task wrote its output" false
    continue
  fi
  mapfile -t lines <"$f"
  check "task $task saw SLURM_ARRAY_TASK_ID=$task" [ "${lines[0]}" = "$task" ]
  check "task $task TMPDIR under its node's /tmp (${lines[1]})" \
    test "${lines[1]#/tmp/}" != "${lines[1]}"
  check "task $task could write in its TMPDIR" [ "${lines[2]}" = ok ]
  check "task $task ran on a node of this cluster (${lines[4]})" \
    test -d "$state/nodes/${lines[4]}" -a -n "${lines[4]}"
  check "task $task TMPDIR removed after the job" \
    [ ! -e "$state/nodes/${lines[4]}/tmp/${lines[1]#/tmp/}" ]
  tmpdirs+=("${lines[1]}")
  spans+=("${lines[3]}")
  hosts+=("${lines[4]}")
done
distinct=$(printf '%s\n' "${tmpdirs[@]}" | sort -u | wc -l)
check "each task had a TMPDIR of its own" [ "$distinct" -eq 4 ]
distinct=$(printf '%s\n' "${hosts[@]}" | sort -u | wc -l)
check "the tasks ran on all $nodes nodes (${hosts[*]})" [ "$distinct" -eq "$nodes" ]
most=$(printf '%s\n' "${spans[@]}" |
  awk '{ print $1, 1; print $2, -1 }' | sort -k1,1n -k2,2n |
  awk '{ n += $2; if (n > m) m = n } END { print m + 0 }')
check "at most two tasks at once, and two did run together (most: $most)" [ "$most" -eq 2 ]

# A cancelled job's tasks must end, children included. The task's process
# id is its node's: this machine knows the process by another.
sleeper_job=$(sbatch --parsable -o /dev/null --wrap "sleep 300 & echo \$(hostname) \$! >$out/sleeper.pid; wait")
check "sleeping job started within 30 s" wait_file "$out/sleeper.pid"
read -r sleeper_node sleeper <"$out/sleeper.pid" || true
sleeper_here=$(host_pid "${sleeper_node:-none}" "${sleeper:-0}")
check "the sleep is found on $sleeper_node, as its pid $sleeper there" [ -n "$sleeper_here" ]
check "a node's process ids are its own" [ "${sleeper_here:-0}" != "${sleeper:-0}" ]
scancel "$sleeper_job"
check "cancelled job left the queue within 20 s" wait_gone 20 "$sleeper_job"
check "cancelled job listed as CANCELLED" \
  [ "$(squeue -h -t all -j"$sleeper_job" -o %T)" = CANCELLED ]
check "cancelled job's sleep is gone" [ -z "$(host_pid "${sleeper_node:-none}" "${sleeper:-0}")" ]

# A host lost while its task runs, and back again: slurm-node.sh.
if [ "$nodes" -ge 2 ]; then
  rm -f "$out/lost.pid"
  lost_job=$(sbatch --parsable --no-requeue -w node2 -o /dev/null \
    --wrap "sleep 300 & echo \$! >$out/lost.pid; wait")
  check "job on node2 started within 30 s" wait_file "$out/lost.pid"
  lost_sleep=$(host_pid node2 "$(cat "$out/lost.pid" 2>/dev/null || echo 0)")
  check "slurm-node.sh kill succeeds" "$scripts/slurm-node.sh" "$state" node2 kill
  check "the killed node's task is gone" [ -z "$lost_sleep" -o ! -e "/proc/${lost_sleep:-0}" ]
  check "the killed node is down" [ "$(sinfo -h -N -n node2 -o %T)" = down ]
  check "its job ended as a node failure (got: $(squeue -h -t all -j "$lost_job" -o %T))" \
    [ "$(squeue -h -t all -j "$lost_job" -o %T)" = NODE_FAIL ]
  check "slurm-node.sh start succeeds" "$scripts/slurm-node.sh" "$state" node2 start
  check "the node is back and runs a task" [ "$(timeout 30 srun -w node2 hostname)" = node2 ]
fi

# slurmd's shutdown leaves running jobs be; slurm-down must end them too.
left_job=$(sbatch --parsable -o /dev/null --wrap "sleep 300 & echo \$! >$out/left.pid; wait")
check "job $left_job to leave running started within 30 s" wait_file "$out/left.pid"

down_start=$EPOCHREALTIME
check "slurm-down succeeds" "$scripts/slurm-down.sh" "$state"
down_seconds=$(seconds_since "$down_start")
left=$(tied_to_state | tr '\n' ' ')
check "no process of this cluster left after slurm-down (left: $left)" [ -z "$left" ]
left=$(leftovers | tr '\n' ' ')
check "no namespace or mount left after slurm-down (left: $left)" [ -z "$left" ]
check "the host's interfaces as they were" [ "$(links_now)" = "$links_before" ]
check "slurm-down a second time does nothing and succeeds" "$scripts/slurm-down.sh" "$state"

# Daemons killed half way, as a test run cut short might leave them: the
# controller, munged and one node's slurmd gone, a job still running on
# the other node.
"$scripts/slurm-up.sh" "$state" >/dev/null
# slurm-up starts the shared folder afresh.
mkdir -p "$out"
left_job=$(sbatch --parsable -o /dev/null --wrap "sleep 300 & echo \$(hostname) >$out/left.pid; wait")
check "job to leave running started within 30 s" wait_file "$out/left.pid"
kill -KILL "$(cat "$state/run/ctld.pid")" "$(cat "$state/munge/munged.pid")" 2>/dev/null || true
if [ -n "$(host_pid node1 1)" ]; then
  kill -KILL "$(host_pid node1 1)"
fi
check "slurm-down after daemons were killed succeeds" "$scripts/slurm-down.sh" "$state"
left=$(tied_to_state | tr '\n' ' ')
check "no process left after daemons were killed (left: $left)" [ -z "$left" ]
left=$(leftovers | tr '\n' ' ')
check "no namespace or mount left after daemons were killed (left: $left)" [ -z "$left" ]

# A start cut short once its namespaces were made.
ip netns add "${setctl_slurm_bridge_ns}"
ip netns add "${setctl_slurm_prefix}node1"
ip -n "${setctl_slurm_bridge_ns}" link add node1 type veth peer name eth0 netns "${setctl_slurm_prefix}node1"
check "slurm-down after a start cut short succeeds" "$scripts/slurm-down.sh" "$state"
left=$(leftovers | tr '\n' ' ')
check "no namespace left after a start cut short (left: $left)" [ -z "$left" ]
check "the host's interfaces as they were at the end" [ "$(links_now)" = "$links_before" ]

echo "slurm-selftest: $nodes nodes idle ${up_seconds} s after slurm-up started;" \
  "slurm-down took ${down_seconds} s; everything took $(seconds_since "$cycle_start") s"
echo "slurm-selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
