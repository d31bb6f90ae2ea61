#!/usr/bin/env bash
# Installs what is needed, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NR_TEST_BUILD_DIR:-$root/build-test}
jobs=${NR_JOBS:-$(nproc)}

# Each stage's wall time, printed as it ends and once more as a summary at the
# end (also when a stage fails), so that a slow CI run shows where it went.
stage_times=()
stage() {
  local name=$1 start end rc=0
  shift
  start=$(date +%s)
  "$@" || rc=$?
  end=$(date +%s)
  stage_times+=("$(printf '%-12s %5ds' "$name" $((end - start)))")
  echo "== stage $name: $((end - start))s (exit $rc)"
  return $rc
}
print_stage_times() {
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
}
trap print_stage_times EXIT

stage install bash "$root/scripts/install-deps.sh"

# The sanitizer build of every test takes about 2 GiB (the tests share one
# program library); say so up front rather than let the linker fail half-way
# with "No space left on device".
mkdir -p "$build"
free_kib=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
if [ "${free_kib:-0}" -lt $((4 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kib / 1024 / 1024)) GiB free under $build; the test build needs about 2 GiB" >&2
fi

stage configure cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DNR_SANITIZE=ON \
  -DNR_BUILD_TESTS=ON \
  -DNR_BUILD_BENCH=ON
stage build cmake --build "$build" -j "$jobs"

cd "$build"
stage tests ctest --output-on-failure -j "$jobs" --timeout 900

if [ -x "$root/fuzz/run.sh" ]; then
  # fuzz/run.sh reports its own two stages (fuzz-build, fuzz-run).
  rm -f "$build/fuzz-stage-times"
  fuzz_rc=0
  stage fuzz env NR_STAGE_TIMES_FILE="$build/fuzz-stage-times" "$root/fuzz/run.sh" || fuzz_rc=$?
  if [ -f "$build/fuzz-stage-times" ]; then
    while IFS= read -r line; do stage_times+=("  $line"); done <"$build/fuzz-stage-times"
  fi
  exit "$fuzz_rc"
fi
