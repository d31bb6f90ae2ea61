#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and
# runs each for a bounded time (NR_FUZZ_SECONDS, default 30), starting from the
# committed seeds. Fails when any target reports a finding; the crashing input
# is kept under <build>/artifacts.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${NR_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${NR_FUZZ_SECONDS:-30}
jobs=${NR_JOBS:-$(nproc)}
targets=(frame_open input_record tunnel_frame stun_message redirect_message management_message guac_parser http_head telnet_parser relay_frames)
# Targets with little to explore, and those that decode pictures (slower per
# input), get less time so the whole run stays within the CI budget.
declare -A short_targets=([management_message]=15 [viewer_inbound]=15 [guac_parser]=15 [http_head]=15 [telnet_parser]=10 [relay_frames]=10 [file_incoming]=15 [side_inbound]=15)

# Each stage's wall time goes to NR_STAGE_TIMES_FILE when set (scripts/test.sh
# prints it with its own), and to the output in any case.
stage_started=$(date +%s)
stage_done() {
  local now line
  now=$(date +%s)
  line=$(printf '%-12s %5ds' "$1" $((now - stage_started)))
  echo "== stage $line"
  if [ -n "${NR_STAGE_TIMES_FILE:-}" ]; then echo "$line" >>"$NR_STAGE_TIMES_FILE"; fi
  stage_started=$now
}

cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

# Targets that need the whole program library: the project itself, built with
# clang and fuzzer instrumentation, only as far as these targets need. One
# build of the libraries serves all four, linked side by side.
app_build=${NR_FUZZ_APP_BUILD_DIR:-$root/build-fuzz-app}
app_targets=(receiver_inbound viewer_inbound file_incoming side_inbound)
cmake -S "$root" -B "$app_build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNR_BUILD_TESTS=OFF -DNR_BUILD_FUZZ=ON >/dev/null
cmake --build "$app_build" -j "$jobs" --target "${app_targets[@]/#/fuzz_}"
for t in "${app_targets[@]}"; do
  ln -sf "$app_build/fuzz/fuzz_$t" "$build/fuzz_$t"
done
targets+=("${app_targets[@]}")
stage_done fuzz-build

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The targets are independent: run as many at once as there are cores (at most
# four, each may take up to 2 GiB), so the time budget is spent fuzzing rather
# than waiting on one core while the others idle.
parallel=$jobs
[ "$parallel" -gt 4 ] && parallel=4
[ "$parallel" -lt 1 ] && parallel=1

run_target() {
  local t=$1 limit=$2
  local work="$here/corpus-work/$t"
  mkdir -p "$work"
  set +e
  "$build/fuzz_$t" -max_total_time="$limit" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -artifact_prefix="$build/artifacts/$t-" "$work" "$here/corpus/$t" >"$build/logs/$t.log" 2>&1
  echo $? >"$build/logs/$t.rc"
}

for t in "${targets[@]}"; do
  limit=$seconds
  if [ -n "${short_targets[$t]:-}" ] && [ "${short_targets[$t]}" -lt "$limit" ]; then
    limit=${short_targets[$t]}
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  rm -f "$build/logs/$t.rc"
  echo "== fuzz_$t: ${limit}s"
  run_target "$t" "$limit" &
done
wait

failed=0
summary=()
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  rc=$(cat "$build/logs/$t.rc" 2>/dev/null || echo 255)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    failed=1
    echo "fuzz_$t FAILED (exit $rc); log: $log"
    tail -n 40 "$log"
  fi
  summary+=("$(printf '%-14s %12s %14s  %s' "$t" "${rate:-?}" "${execs:-?}" "$([ "$rc" -eq 0 ] && echo ok || echo FINDING)")")
done

stage_done fuzz-run

printf '\n%-14s %12s %14s  %s\n' target "execs/s" "total execs" result
printf '%s\n' "${summary[@]}"
exit "$failed"
