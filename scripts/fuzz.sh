#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/fuzz_*.cpp) with clang and runs each
# for a bounded time over its seed corpus and dictionary, as many side by
# side as there are cores (at most four). Fails when a
# target finds a crash, a broken rule, a leak or a hang (an input running
# longer than FUZZ_TIMEOUT seconds).
#
#   FUZZ_SECONDS   seconds per target (default 20)
#   FUZZ_TIMEOUT   seconds one input may take (default 10)
#   FUZZ_TARGETS   space-separated targets to run (default: all)
#   FUZZ_BUILD_DIR build directory (default build-fuzz)
#
# New inputs a run finds go to $FUZZ_BUILD_DIR/fuzz-work/<target>/, not into
# the committed seeds; a failing input is kept there as crash-*, leak-* or
# timeout-*. Prints, per target, the executions and the time of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-20}
timeout=${FUZZ_TIMEOUT:-10}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
started=$(date +%s)

if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang and clang++ are needed (Debian: clang libclang-rt-14-dev)" >&2
  exit 1
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -DUPLEECH_FUZZ=ON -DUPLEECH_WERROR=ON -DUPLEECH_TESTS=OFF \
  -DUPLEECH_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [[ -n "${FUZZ_TARGETS:-}" ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

# One target's run; its summary line goes to $work/summary, and "failed"
# to $work/failed when it failed (what it found is printed with it).
run_target() {
  local target=$1
  local work="$root/$build/fuzz-work/$target"
  rm -rf "$work"
  mkdir -p "$work/new"
  local log="$work/run.log"
  local corpus="$root/fuzz/corpus/$target"
  local dict="$root/fuzz/dict/$target.dict"
  local options=(-max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048
                 -print_final_stats=1 -artifact_prefix="$work/")
  [[ -f "$dict" ]] && options+=(-dict="$dict")
  local start end status=0 runs elapsed artifacts
  start=$(date +%s.%N)
  # Absolute paths throughout: a target may change its current directory.
  "$root/$build/fuzz/$target" "${options[@]}" "$work/new" "$corpus" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  artifacts=$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' \
    -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | head -1)
  {
    echo "== $target: ${seconds} s over $(find "$corpus" -type f | wc -l) seeds"
    if [[ $status -ne 0 || -n "$artifacts" ]]; then
      echo failed >"$work/failed"
      echo "FAILED: $target (exit $status${artifacts:+, input $artifacts})"
      grep -E "fuzz check failed|ERROR|SUMMARY|==[0-9]+==" "$log" | head -20 || true
    fi
  } >"$work/report"
  printf '%-22s %12s executions in %6s s' "$target" "${runs:-?}" "$elapsed" >"$work/summary"
}

# The targets run side by side, one a core (each fuzzer is one process on
# one core), at most four at once so that their memory stays bounded.
parallel=$(( jobs < 4 ? jobs : 4 ))
for target in "${targets[@]}"; do
  while [[ $(jobs -rp | wc -l) -ge $parallel ]]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=()
summary=()
for target in "${targets[@]}"; do
  work="$root/$build/fuzz-work/$target"
  cat "$work/report"
  [[ -f "$work/failed" ]] && failed+=("$target")
  summary+=("$(cat "$work/summary")")
  echo "${summary[-1]}"
done

echo
echo "Fuzzing summary (${seconds} s a target; build and runs $(( $(date +%s) - started )) s):"
printf '  %s\n' "${summary[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
