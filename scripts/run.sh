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
xvfb_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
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

# The window needs an X display. Without one, a private Xvfb stands in (the
# program then runs, and receives, on that virtual screen).
if [ -z "${DISPLAY:-}" ]; then
  display_file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR 9>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$display_file" ] && break
    sleep 0.05
  done
  export DISPLAY=":$(head -n1 "$display_file")"
  rm -f "$display_file"
  echo "No DISPLAY: started a private Xvfb on $DISPLAY for the program's window"
fi

# The GUI takes its configuration from the environment; its command line
# accepts only its own options.
export NORVIK_SERVER_URL="http://127.0.0.1:$port"
echo "Starting Norvik Tessel against $NORVIK_SERVER_URL (Ctrl+C quits it)"
"$build/apps/tessel/Norvik_Tessel" "$@" || true

if [ -n "$server_pid" ]; then
  echo "The reference server keeps running; press Ctrl+C to stop it."
  wait "$server_pid"
fi
