#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it against the bundled
# reference management server on this machine. Run as root on Debian 12.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${NR_BUILD_DIR:-$root/build}
jobs=${NR_JOBS:-$(nproc)}

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNR_BUILD_TESTS=OFF
cmake --build "$build" -j "$jobs"

server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

port=${NR_DEMO_PORT:-7701}
if [ -x "$build/server/norvik-reference-server" ]; then
  export NR_ADMIN_EMAIL=${NR_ADMIN_EMAIL:-admin@demo.local}
  export NR_ADMIN_PASSWORD=${NR_ADMIN_PASSWORD:-$(head -c 12 /dev/urandom | base64 | tr -d '/+=')}
  mkdir -p "$root/.demo"
  "$build/server/norvik-reference-server" --port "$port" --database "$root/.demo/server.sqlite" &
  server_pid=$!
  echo "Reference server on http://127.0.0.1:$port (relay on port $((port + 1)))"
  echo "Sign in as $NR_ADMIN_EMAIL with password $NR_ADMIN_PASSWORD"
else
  echo "The reference server is not part of this build yet; starting the program alone."
fi

echo "Starting Norvik Tessel"
"$build/apps/tessel/Norvik_Tessel" "--server.url=http://127.0.0.1:$port" "$@" || true

if [ -n "$server_pid" ]; then
  echo "The reference server keeps running; press Ctrl+C to stop it."
  wait "$server_pid"
fi
