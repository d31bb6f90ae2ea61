#!/usr/bin/env bash
# Runs one test program in a private desktop: an Xvfb display, a session D-Bus
# with an unlocked keyring, a PulseAudio server with a null sink, and fresh
# HOME/XDG folders, so that no test touches the real user's files or display.
#
# NR_TEST_USER=<account> runs the test (and its bus, keyring and sound server)
# as that unprivileged account; NR_TEST_STAGE then names the helper programs
# it starts (see below).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Each test runs in a network of its own: loopback plus two linked local
# addresses (the ICE agent never pairs on loopback) and no route off the
# machine, so a test that tries to reach out fails here instead of leaving
# the machine. Programs a test starts inherit the namespace, and a nested
# testenv.sh stays in it. Making a namespace needs root; elsewhere the test
# runs on the host's network.
if [ -z "${NR_TESTENV_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
  NR_TESTENV_NETNS=new exec unshare -n -- "$BASH" "${BASH_SOURCE[0]}" "$@"
fi
if [ "${NR_TESTENV_NETNS:-}" = new ]; then
  ip link set lo up
  if ip link add nrtest0 type veth peer name nrtest1 2>/dev/null; then
    ip addr add 10.213.0.1/30 dev nrtest0
    ip addr add 10.213.0.2/30 dev nrtest1
    ip link set nrtest0 up
    ip link set nrtest1 up
    # The documentation ranges stand for hosts elsewhere: what is sent there
    # goes unanswered, as to a far host that is down, rather than failing at once.
    for range in 192.0.2.0/24 198.51.100.0/24 203.0.113.0/24; do
      ip route add "$range" via 10.213.0.2 dev nrtest0
    done
  else
    echo "testenv: no veth pair in the test's network; peers have loopback only" >&2
  fi
fi
case "${NR_TESTENV_NETNS:-}" in
  new) NR_TESTENV_NETNS=own ;;
  "") NR_TESTENV_NETNS=host ;;
esac
export NR_TESTENV_NETNS
user=${NR_TEST_USER:-}

tmp=$(mktemp -d /tmp/nrtest.XXXXXX)
chmod 0755 "$tmp"
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# NR_TESTENV_MONITORS lays the display out as several monitors, for example
# "1280x1024+0+0 *1920x1080+1280+0" (the starred one primary, sizes among
# the usual video modes): an X server with the dummy video driver, one
# output enabled per monitor, as a desktop spread over several monitors
# looks to its programs. Xvfb has one output only.
monitors=${NR_TESTENV_MONITORS:-}
monitor_re='^\*?([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$'
fb_width=0
fb_height=0
for monitor in $monitors; do
  if ! [[ $monitor =~ $monitor_re ]]; then
    echo "testenv: monitor \"$monitor\" is not WxH+X+Y" >&2
    exit 2
  fi
  right=$((BASH_REMATCH[1] + BASH_REMATCH[3]))
  bottom=$((BASH_REMATCH[2] + BASH_REMATCH[4]))
  [ "$right" -gt "$fb_width" ] && fb_width=$right
  [ "$bottom" -gt "$fb_height" ] && fb_height=$bottom
done

start_monitors() {
  cat >"$tmp/xorg.conf" <<EOF
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual $fb_width $fb_height
  EndSubSection
EndSection
EOF
  Xorg -displayfd 9 -config "$tmp/xorg.conf" -logfile "$tmp/xorg.log" -nolisten tcp -ac -noreset \
    9>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  xvfb_pid=$!
}

# Xvfb picks a free display number itself and reports it on the given fd.
# Under a full parallel test run it now and then dies at start-up (its keymap
# compiler fails) or takes seconds to answer: wait longer, and start it again.
start_xvfb() {
  : >"$tmp/display"
  if [ -n "$monitors" ]; then
    start_monitors
  else
    Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -ac +extension RANDR \
      9>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    xvfb_pid=$!
  fi
  for _ in $(seq 1 400); do
    [ -s "$tmp/display" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 1
}
for attempt in 1 2 3; do
  start_xvfb && break
  echo "testenv: Xvfb did not start (attempt $attempt)" >&2
  cat "$tmp/xvfb.log" >&2
  [ "$attempt" = 3 ] && exit 1
  sleep 1
done
export DISPLAY=":$(head -n1 "$tmp/display")"

if [ -n "$monitors" ]; then
  # Monitor i on output DUMMYi, with its size as mode (added to the outputs
  # past the first, which lists every mode itself).
  args=(--fb "${fb_width}x${fb_height}")
  index=0
  for monitor in $monitors; do
    [[ $monitor =~ $monitor_re ]]
    mode="${BASH_REMATCH[1]}x${BASH_REMATCH[2]}"
    [ "$index" -gt 0 ] && xrandr --addmode "DUMMY$index" "$mode" 2>/dev/null
    args+=(--output "DUMMY$index" --mode "$mode" --pos "${BASH_REMATCH[3]}x${BASH_REMATCH[4]}")
    [ "${monitor:0:1}" = "*" ] && args+=(--primary)
    index=$((index + 1))
  done
  if ! xrandr "${args[@]}" || [ "$(xrandr --listactivemonitors | head -n1)" != "Monitors: $index" ]; then
    echo "testenv: the monitors \"$monitors\" could not be set" >&2
    xrandr --listactivemonitors >&2
    exit 1
  fi
fi

home="$tmp/home"
mkdir -p "$home" "$tmp/run" "$tmp/machine" "$tmp/xdg-system"
chmod 0700 "$tmp/run"
if [ -n "$user" ]; then
  chown -R "$user" "$home" "$tmp/run"
fi

export HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_HOME="$home/.local/share"
export XDG_CACHE_HOME="$home/.cache"
export XDG_STATE_HOME="$home/.local/state"
export XDG_RUNTIME_DIR="$tmp/run"
export XDG_CONFIG_DIRS="$tmp/xdg-system"
export NORVIK_TEST_TMP="$tmp"
# The machine-wide stores live in the test's own folder; root-owned, so an
# unprivileged test sees them as not writable, as on a real PC.
export NR_MACHINE_DATA_DIR="$tmp/machine"
export NR_MACHINE_CONFIG_DIR="$tmp/xdg-system"
export LIBGL_ALWAYS_SOFTWARE=1
export QT_QPA_PLATFORM=xcb
# No strict_string_checks: libxkbcommon-x11, which every Qt GUI test loads, reads
# strings it did not terminate and trips it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
unset NORVIK_LOG_LEVEL NORVIK_SERVER_URL

inner=("$here/testenv-inner.sh" "$@")
if [ -n "$user" ]; then
  # The checkout may lie under a folder only root can enter (root's home on a
  # fresh machine). What the unprivileged account executes or reads from the
  # checkout is staged in the test's own world-readable folder instead: the
  # test program, the libraries it loads from outside the system folders,
  # the inner script and the leak suppressions. $tmp goes away on exit.
  stage="$tmp/stage"
  mkdir -p "$stage/lib"
  cp "$here/testenv-inner.sh" "$here/lsan.supp" "$stage/"
  # NR_TEST_STAGE lists (colon-separated) helper programs the test starts;
  # they sit beside the test program in the build folder and in the stage.
  program=$(readlink -f "$1")
  IFS=: read -r -a helpers <<< "${NR_TEST_STAGE:-}"
  for file in "$program" "${helpers[@]}"; do
    [ -n "$file" ] || continue
    cp "$file" "$stage/"
    while read -r lib; do
      case "$lib" in
        /usr/* | /lib/* | /lib64/* | /lib32/* | "") ;;
        *) cp -L "$lib" "$stage/lib/" ;;
      esac
    done < <(ldd "$file" 2>/dev/null | awk '/=> \// { print $3 }')
  done
  chmod -R a+rX "$stage"
  shift
  inner=("$stage/testenv-inner.sh" "$stage/$(basename "$program")" "$@")
  export LD_LIBRARY_PATH="$stage/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  export LSAN_OPTIONS="${LSAN_OPTIONS//"$here/lsan.supp"/$stage/lsan.supp}"
  # The build folder may not be enterable either.
  cd "$tmp"
  exec_cmd=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --inh-caps=-all --)
else
  exec_cmd=()
fi
"${exec_cmd[@]}" dbus-run-session -- "${inner[@]}"
rc=$?
exit $rc
