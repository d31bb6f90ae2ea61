#!/usr/bin/env bash
# Installs what is needed, builds the project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NR_TEST_BUILD_DIR:-$root/build-test}
jobs=${NR_JOBS:-$(nproc)}

bash "$root/scripts/install-deps.sh"

# The sanitizer build of every test takes about 16 GiB; say so up front rather
# than let the linker fail half-way with "No space left on device".
mkdir -p "$build"
free_kib=$(df -Pk "$build" | awk 'NR == 2 { print $4 }')
if [ "${free_kib:-0}" -lt $((20 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kib / 1024 / 1024)) GiB free under $build; the test build needs about 16 GiB" >&2
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DNR_SANITIZE=ON \
  -DNR_BUILD_TESTS=ON \
  -DNR_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 900

if [ -x "$root/fuzz/run.sh" ]; then
  "$root/fuzz/run.sh"
fi
