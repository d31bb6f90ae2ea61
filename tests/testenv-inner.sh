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

"$@"
rc=$?
if [ -n "$pulse_pid" ]; then
  kill "$pulse_pid" 2>/dev/null
  wait "$pulse_pid" 2>/dev/null
fi
exit $rc
