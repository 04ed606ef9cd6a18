#!/usr/bin/env bash
# scripts/fuzz.sh [SECONDS]: builds the fuzz targets (preset `fuzz`) and runs
# each for SECONDS (default 60) over a copy of its seed corpus and past
# findings, so the checked-in corpus never grows. Any finding fails the run
# and is copied to tests/fuzz/regressions/<target>/, which the unit tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]*)
    echo "usage: $0 [SECONDS]" >&2
    exit 2
    ;;
esac

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v ninja >/dev/null 2>&1 || missing+=(ninja-build)
if ! command -v clang++-14 >/dev/null 2>&1; then
  missing+=(clang-14)
elif ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
  clang++-14 -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null >/dev/null 2>&1; then
  missing+=(libclang-rt-14-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing packages: ${missing[*]} (install them, e.g. apt-get install ${missing[*]})" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target control_reader_fuzz reply_reader_fuzz \
  journal_reader_fuzz

targets=(control_reader reply_reader journal_reader)
run_root=build/fuzz/runs
failed=()
summary=()

for target in "${targets[@]}"; do
  binary="build/fuzz/tests/fuzz/${target}_fuzz"
  work="$run_root/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
  # The report's own journals of every case are seeds as well.
  if [ "$target" = journal_reader ]; then cp tests/report/fixtures/*.jsonl "$work/corpus/"; fi
  if [ -d "tests/fuzz/regressions/$target" ]; then
    cp tests/fuzz/regressions/"$target"/* "$work/corpus/" 2>/dev/null || true
  fi

  echo "== $target: fuzzing for ${seconds}s (log: $work/fuzz.log)"
  status=0
  "$binary" "$work/corpus" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    >"$work/fuzz.log" 2>&1 || status=$?

  artifacts=("$work"/artifacts/*)
  if [ "$status" -ne 0 ] || [ -e "${artifacts[0]}" ]; then
    failed+=("$target")
    tail -n 40 "$work/fuzz.log" >&2
    if [ -e "${artifacts[0]}" ]; then
      mkdir -p "tests/fuzz/regressions/$target"
      cp "${artifacts[@]}" "tests/fuzz/regressions/$target/"
      for artifact in "${artifacts[@]}"; do
        echo "FINDING in $target: saved tests/fuzz/regressions/$target/$(basename "$artifact")" >&2
      done
      echo "Commit that file: the unit tests replay it until the fault is fixed." >&2
    else
      echo "$target: the fuzzer exited with status $status and left no input; see $work/fuzz.log" >&2
    fi
  fi

  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -n 1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$work/fuzz.log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([^ ]*\).*/\1/p' <<<"$last")
  summary+=("$(printf '%-16s executions %-10s cov %-6s ft %-6s corpus %s' \
    "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}")")
done

echo "== summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
