#!/usr/bin/env bash
# Second half of testenv.sh: runs inside the private session bus.
set -u
# An unlocked default "login" keyring (a throwaway password of this test run), for the Secret Service.
mkdir -p "$XDG_DATA_HOME/keyrings"
eval "$(printf 'nr-test-keyring' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true

pulse_pid=""
if command -v pulseaudio >/dev/null 2>&1; then
  mkdir -p "$XDG_RUNTIME_DIR/pulse"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit=yes --use-pid-file=no \
    --system=no --disable-shm=yes \
    -L "module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1" \
    -L "module-null-sink sink_name=nr_null sink_properties=device.description=NorvikNull" \
    -L "module-always-sink" \
    >"$XDG_RUNTIME_DIR/pulse.log" 2>&1 &
  pulse_pid=$!
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  for _ in $(seq 1 100); do
    [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break
    sleep 0.05
  done
  pactl set-default-sink nr_null >/dev/null 2>&1 || true
fi

# Mesa's software driver, loaded for a GL window and unloaded again when the
# window goes, leaves an allocation behind; unloaded, it can no longer be
# named, so the leak suppression of the driver cannot match it and every GL
# test would fail the leak check. Loaded up front, it stays until the end.
# Only the test's own process tree gets it (about 30 ms and 45 MB a process),
# and only in the sanitizer build: benchmarks run here too, and measure what
# a program costs on its own.
swrast=/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so
if [ -f "$swrast" ] && ldd "$1" 2>/dev/null | grep -q 'libasan'; then
  export LD_PRELOAD="$swrast${LD_PRELOAD:+:$LD_PRELOAD}"
  # The driver then comes before the sanitizer runtime in the load order.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
fi

"$@"
rc=$?
if [ -n "$pulse_pid" ]; then
  kill "$pulse_pid" 2>/dev/null
  wait "$pulse_pid" 2>/dev/null
fi
exit $rc
