#!/usr/bin/env bash
# Checks that scripts/slurm-up.sh gives a cluster the job-array tests can
# rely on, and that scripts/slurm-down.sh leaves nothing behind: a throttled
# array runs every task with a TMPDIR of its own that is gone when the job
# is, a cancelled job's processes end, and no daemon outlives the stop.
# Prints how long the node took to turn idle and how long the whole cycle
# took. Needs root the first time, to install the packages.
set -euo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cycle_start=$EPOCHREALTIME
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

# The processes, zombies aside, still tied to this test's cluster: started
# with a path under its state directory, working or holding a file there, or
# a task given a TMPDIR there. Other clusters on this machine do not count.
tied_to_state() {
  local dir pid stat cmdline var
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] && continue
    { read -r stat <"$dir/stat"; } 2>/dev/null || continue
    stat=${stat##*) }
    [ "${stat:0:1}" = Z ] && continue
    cmdline=$(tr '\0' ' ' 2>/dev/null <"$dir/cmdline" || true)
    if [[ "$cmdline" == *"$state/"* ]] ||
      readlink "$dir/cwd" "$dir/fd/"* 2>/dev/null | grep -q "^$state/"; then
      echo "$pid"
      continue
    fi
    while IFS= read -r -d '' var; do
      if [[ "$var" == "TMPDIR=$state/"* ]]; then
        echo "$pid"
        break
      fi
    done 2>/dev/null <"$dir/environ" || true
  done
}

state=$(mktemp -d /tmp/setctl-slurm.XXXXXX)
out=$state/out
cleanup() {
  "$scripts/slurm-down.sh" "$state" >/dev/null 2>&1 || true
  rm -rf "$state"
}
trap cleanup EXIT

# Waits up to $1 seconds for job $2 to leave the queue (squeue lists only
# pending, running and completing jobs unless told otherwise).
wait_gone() {
  local deadline=$((SECONDS + $1))
  while [ -n "$(squeue -h -j"$2" -o %i)" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

up_start=$EPOCHREALTIME
# Not eval "$(slurm-up.sh)": eval of nothing succeeds, and a failed start
# would go unnoticed.
env_line=$("$scripts/slurm-up.sh" "$state")
eval "$env_line"
up_seconds=$(seconds_since "$up_start")
check "SLURM_CONF points at the state directory" [ "$SLURM_CONF" = "$state/slurm.conf" ]
# shellcheck disable=SC2016
check "env.sh sets the same SLURM_CONF" \
  bash -c 'source "$1/env.sh" && [ "$SLURM_CONF" = "$1/slurm.conf" ]' _ "$state"
check "node idle after slurm-up" [ "$(sinfo -h -N -o %T)" = idle ]

# Each task notes its id, its TMPDIR, whether it could write there, and when
# it ran, to see that two ran side by side and never more than two.
mkdir -p "$out"
# shellcheck disable=SC2016
array_job=$(sbatch --parsable --array=0-3%2 -o /dev/null -e "$out/%a.err" --wrap '
  f='"$out"'/task.$SLURM_ARRAY_TASK_ID
  start=$(date +%s.%N)
  echo ok >"${TMPDIR:-/nonexistent}/probe" && probe=$(cat "$TMPDIR/probe")
  sleep 1
  printf "%s\n%s\n%s\n%s %s\n" "$SLURM_ARRAY_TASK_ID" "$TMPDIR" "${probe:-}" "$start" "$(date +%s.%N)" >"$f"')
check "array job left the queue within 60 s" wait_gone 60 "$array_job"

states=$(squeue -h -t all -j"$array_job" -o %T | sort | uniq -c | awk '{ print $1, $2 }')
check "4 array tasks COMPLETED and still listed (got: $states)" [ "$states" = "4 COMPLETED" ]

tmpdirs=()
spans=()
for task in 0 1 2 3; do
  f=$out/task.$task
  if [ ! -f "$f" ]; then
    check "task $task wrote its output" false
    continue
  fi
  mapfile -t lines <"$f"
  check "task $task saw SLURM_ARRAY_TASK_ID=$task" [ "${lines[0]}" = "$task" ]
  check "task $task TMPDIR under the state directory (${lines[1]})" \
    test "${lines[1]#"$state/tmp/"}" != "${lines[1]}"
  check "task $task could write in its TMPDIR" [ "${lines[2]}" = ok ]
  check "task $task TMPDIR removed after the job" [ ! -e "${lines[1]}" ]
  tmpdirs+=("${lines[1]}")
  spans+=("${lines[3]}")
done
distinct=$(printf '%s\n' "${tmpdirs[@]}" | sort -u | wc -l)
check "each task had a TMPDIR of its own" [ "$distinct" -eq 4 ]
most=$(printf '%s\n' "${spans[@]}" |
  awk '{ print $1, 1; print $2, -1 }' | sort -k1,1n -k2,2n |
  awk '{ n += $2; if (n > m) m = n } END { print m + 0 }')
check "at most two tasks at once, and two did run together (most: $most)" [ "$most" -eq 2 ]

# A cancelled job's tasks must end, children included.
sleeper_job=$(sbatch --parsable -o /dev/null --wrap "sleep 300 & echo \$! >$out/sleeper.pid; wait")
deadline=$((SECONDS + 30))
until [ -s "$out/sleeper.pid" ] || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
sleeper=$(cat "$out/sleeper.pid" 2>/dev/null || true)
check "sleeping job started within 30 s" [ -n "$sleeper" ]
scancel "$sleeper_job"
check "cancelled job left the queue within 20 s" wait_gone 20 "$sleeper_job"
check "cancelled job listed as CANCELLED" \
  [ "$(squeue -h -t all -j"$sleeper_job" -o %T)" = CANCELLED ]
if [ -n "$sleeper" ]; then
  # Nothing may reap the killed sleep at once; a zombie has ended.
  sleeper_stat=$(cat "/proc/$sleeper/stat" 2>/dev/null || true)
  sleeper_stat=${sleeper_stat##*) }
  check "cancelled job's sleep is gone" test -z "$sleeper_stat" -o "${sleeper_stat:0:1}" = Z
fi

# slurmd's shutdown leaves running jobs be; slurm-down must end them too.
left_job=$(sbatch --parsable -o /dev/null --wrap "sleep 300 & echo \$! >$out/left.pid; wait")
deadline=$((SECONDS + 30))
until [ -s "$out/left.pid" ] || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
check "job $left_job to leave running started within 30 s" [ -s "$out/left.pid" ]

daemon_pids=$(cat "$state/run/slurmctld.pid" "$state/run/slurmd.pid" "$state/munge/munged.pid")
check "slurm-down succeeds" "$scripts/slurm-down.sh" "$state"
left=$(tied_to_state | tr '\n' ' ')
check "no process of this cluster left after slurm-down (left: $left)" [ -z "$left" ]
for pid in $daemon_pids; do
  stat=$(cat "/proc/$pid/stat" 2>/dev/null || true)
  stat=${stat##*) }
  check "daemon $pid gone after slurm-down" test -z "$stat" -o "${stat:0:1}" = Z
done
check "slurm-down a second time does nothing and succeeds" "$scripts/slurm-down.sh" "$state"

echo "slurm-selftest: node idle ${up_seconds} s after slurm-up started;" \
  "up, jobs and down took $(seconds_since "$cycle_start") s"
echo "slurm-selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
