#!/usr/bin/env bash
# The launcher under a real systemd: systemd boots as PID 1 in new pid, mount,
# net, uts, ipc and cgroup namespaces over an overlay of / (tmpfs upper), with
# journald, D-Bus and logind. The build is installed there, a display manager
# is played by a PAM client opening greeter and user sessions on an Xvfb
# started with -auth, and the launcher's log, processes and windows are
# checked. A stub that shows a window stands in for the program, or with
# "--program" the build's own program is installed by its install rules and
# started: its window, its log under the right home, the greeter copy ended
# at sign-in and the user's copy 90 s (on the launcher's clock) after it.
#   launcher-systemd-test.sh <build dir> <test-build launcher> <pam client> <stub program | --program>
# Exits 77 (skipped) where the namespaces cannot be made.
set -u
bld=$1
launcher_test_build=$2
pam_client=$3
stub=$4
real=0
[ "$stub" = --program ] && real=1
# How long the program may take to show its window and write its log: the
# test build carries sanitizers and may share the machine with other tests.
program_wait=$(( real ? 180 : 30 ))

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; dump; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "needs root"
[ -x /lib/systemd/systemd ] || skip "systemd is not installed"
unshare --pid --mount --net --uts --ipc --cgroup --fork --propagation private true 2>/dev/null ||
  skip "cannot create pid, mount, net, uts, ipc and cgroup namespaces here"

work=$(mktemp -d /tmp/nrsystemd.XXXXXX)
pid1=""
cleanup() {
  [ -n "$pid1" ] && kill -9 "$pid1" 2>/dev/null
  [ -n "${unshare_pid:-}" ] && wait "$unshare_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Runs inside the new namespaces: builds the overlay root, installs the build
# into it, then becomes systemd.
cat > "$work/boot.sh" <<'BOOT'
set -e
base=$1 bld=$2 launcher_test_build=$3 pam_client=$4 stub=$5
mount -t tmpfs tmpfs "$base"
mkdir -p "$base/upper" "$base/work" "$base/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$base/upper,workdir=$base/work" "$base/root"
r=$base/root
DESTDIR=$r cmake --install "$bld" --prefix /usr --component launcher >/dev/null
if [ "$stub" = --program ]; then
  DESTDIR=$r cmake --install "$bld" --prefix /usr --component program >/dev/null
else
  install -m 0755 "$stub" "$r/usr/lib/norvik-tessel/Norvik_Tessel"
  install -d -m 0777 "$r/usr/lib/norvik-tessel/reports"
fi
install -m 0755 "$launcher_test_build" "$r/usr/lib/norvik-tessel/Norvik_TesselLauncherTestBuild"
install -m 0755 "$pam_client" "$r/usr/local/bin/nr_pam_session"
mkdir -p "$r/etc/norvik-tessel" "$r/etc/systemd/system/norvik-tessel-launcher.service.d"
printf 'allowPreLogonAccess=1\n' > "$r/etc/norvik-tessel/launcher.conf"
chmod 0644 "$r/etc/norvik-tessel/launcher.conf"
# The test build: the same launcher with a clock the test can move.
cat > "$r/etc/systemd/system/norvik-tessel-launcher.service.d/test.conf" <<UNIT
[Service]
ExecStart=
ExecStart=/usr/lib/norvik-tessel/Norvik_TesselLauncherTestBuild
Environment=NR_LAUNCHER_TEST_ACCOUNT=norvik-tessel-greeter NR_LAUNCHER_TEST_CLOCK=/run/nr-clock
UNIT
printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required pam_systemd.so\n' \
  > "$r/etc/pam.d/nr-display-manager"
# Nothing of the host's own services: only what the test needs starts.
rm -f "$r"/etc/systemd/system/multi-user.target.wants/* "$r"/etc/systemd/system/graphical.target.wants/* 2>/dev/null || true
echo "nr-boot: installed"
mount -t proc proc "$r/proc"
mount -t tmpfs -o mode=755 tmpfs "$r/run"
mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
mount --rbind /dev "$r/dev"
mount -t sysfs -o ro sysfs "$r/sys" || mount --rbind /sys "$r/sys"
mount -t cgroup2 cgroup2 "$r/sys/fs/cgroup"
hostname nrtest
cd "$r"
mkdir -p oldroot
pivot_root . oldroot
umount -l /oldroot
export container=nrtest
exec /lib/systemd/systemd
BOOT

mkdir -p "$work/base"
unshare --pid --mount --net --uts --ipc --cgroup --fork --propagation private \
  bash "$work/boot.sh" "$work/base" "$bld" "$launcher_test_build" "$pam_client" "$stub" >"$work/boot.log" 2>&1 &
unshare_pid=$!
deadline=$(( SECONDS + 60 ))
while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$unshare_pid" 2>/dev/null; do
  pid1=$(pgrep -P "$unshare_pid" -x systemd 2>/dev/null | head -n1)
  [ -n "$pid1" ] && break
  sleep 0.1
done
if [ -z "$pid1" ]; then
  cat "$work/boot.log"
  # A broken install is this test's failure; a system that cannot mount or
  # boot what systemd needs in the namespaces is a reason to skip.
  grep -q '^nr-boot: installed' "$work/boot.log" || { echo "FAIL: installing into the namespace failed"; exit 1; }
  skip "systemd did not start as PID 1 in the namespaces"
fi

in_ns() { nsenter -a -r -w -t "$pid1" "$@"; }
dump() {
  echo "--- launcher.log"; in_ns cat /var/log/norvik-tessel/launcher.log 2>&1
  echo "--- journal"; in_ns journalctl --no-pager -n 60 2>&1
  echo "--- sessions"; in_ns loginctl list-sessions --no-pager 2>&1
  echo "--- X access"; in_ns env DISPLAY=:5 XAUTHORITY=/run/nr-x/auth xhost 2>&1
  echo "--- program starts"; in_ns bash -c 'for f in /usr/lib/norvik-tessel/reports/*; do echo "$f"; grep -v "^env" "$f"; done' 2>&1
  echo "--- processes"; in_ns ps -eo pid,user,etimes,args --no-headers 2>&1 | grep -v ' \[' | tail -n 40
  for home in /var/lib/norvik-tessel-greeter /home/nr-alice; do
    echo "--- program log in $home"; in_ns tail -n 15 "$home/$program_log" 2>&1
  done
}
# Where the program writes its log, under the home of the account it runs as.
program_log=".local/share/Norvik/Norvik Tessel/logs/tessel.log"
log_has() { in_ns grep -qF -- "$1" /var/log/norvik-tessel/launcher.log 2>/dev/null; }
wait_for() { # <seconds> <command...>
  local deadline=$(( SECONDS + $1 )); shift
  while [ "$SECONDS" -lt "$deadline" ]; do "$@" && return 0; sleep 0.1; done
  "$@"
}
log_pid() { # the pid of the last "launched receiver pid N into session S on D"
  in_ns grep -o 'launched receiver pid [0-9]* into session [^ ]* on .*' /var/log/norvik-tessel/launcher.log |
    tail -n1 | awk '{ print $4 }'
}

wait_for 60 bash -c "nsenter -a -r -w -t $pid1 systemctl is-system-running 2>/dev/null | grep -qE 'running|degraded'" ||
  fail "systemd did not finish booting"
wait_for 30 in_ns systemctl is-active -q systemd-logind dbus || fail "logind and D-Bus are not running"

unit_exec=$(in_ns sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/norvik-tessel-launcher.service)
[ "$unit_exec" = /usr/lib/norvik-tessel/Norvik_TesselLauncher ] && in_ns test -x "$unit_exec" &&
  in_ns test -x /usr/lib/norvik-tessel/Norvik_Tessel || fail "the unit does not start the installed launcher"
in_ns systemd-sysusers >/dev/null || fail "systemd-sysusers"
in_ns systemd-tmpfiles --create norvik-tessel.conf || fail "systemd-tmpfiles"
in_ns useradd --system --no-create-home nr-dm || fail "useradd nr-dm"
in_ns useradd --create-home nr-alice || fail "useradd nr-alice"
alice_uid=$(in_ns id -u nr-alice)
[ "$(in_ns stat -c '%U %a' /var/lib/norvik-tessel-greeter)" = "norvik-tessel-greeter 700" ] ||
  fail "the greeter account's home is not its own, 0700"
[ "$(in_ns stat -c '%U' /var/lib/Norvik/TesselData)" = "norvik-tessel-greeter" ] ||
  fail "the machine store is not the greeter account's"

# The X server, as a display manager starts it: with an -auth file that, as
# under GDM, belongs to the user who will sign in. -noreset stands for the
# greeter a display manager keeps connected: without any client the server
# would reset and forget the access the launcher grants.
in_ns bash -c "mkdir -p /run/nr-x && xauth -f /run/nr-x/auth add :5 . \$(mcookie) && chown nr-alice /run/nr-x/auth" ||
  fail "xauth"
in_ns systemd-run --quiet --unit=nr-xvfb /usr/bin/Xvfb :5 -auth /run/nr-x/auth -noreset -nolisten tcp -screen 0 1024x768x24 ||
  fail "Xvfb"
wait_for 20 in_ns test -S /tmp/.X11-unix/X5 || fail "Xvfb did not start"
in_ns bash -c 'echo 0 > /run/nr-clock'

in_ns systemctl daemon-reload
in_ns systemctl start norvik-tessel-launcher.service || fail "systemctl start (READY=1 never came)"
log_has "launcher service started" || fail "no start line"

# The login screen: a greeter session on seat0.
in_ns systemd-run --quiet --unit=nr-greeter /usr/local/bin/nr_pam_session nr-display-manager nr-dm greeter :5 seat0 ||
  fail "greeter session"
wait_for 30 log_has "-> launch-as-greeter-on-login-screen" || fail "no login-screen launch"
wait_for 10 log_has "launched receiver pid" || fail "the login-screen copy did not start"
greeter_pid=$(log_pid)
[ "$(in_ns ps -o user= -p "$greeter_pid" | tr -d ' ')" = "norvik-tessel-greeter" ] ||
  fail "the login-screen copy $greeter_pid does not run as norvik-tessel-greeter"
in_ns cat "/proc/$greeter_pid/environ" | tr '\0' '\n' | grep -qx 'DISPLAY=:5' || fail "the copy is not on :5"
in_ns grep -q 'norvik-tessel-launcher.service' "/proc/$greeter_pid/cgroup" ||
  fail "the login-screen copy is not in the service's control group"
on_display() { nsenter -a -r -w -t "$pid1" env DISPLAY=:5 XAUTHORITY=/run/nr-x/auth "$@"; }
has_window() { on_display xdotool search --onlyvisible --pid "$1" >/dev/null 2>&1; }
# Its window shows that the launcher let the account into the X server.
wait_for "$program_wait" has_window "$greeter_pid" || fail "no window of the login-screen copy on :5"
# The program's own log, written where its account keeps its files.
program_log_of() { # <home> <account>: the log is there, the account's, and tells the program runs
  [ "$(in_ns stat -c %U "$1/$program_log" 2>/dev/null)" = "$2" ] &&
    in_ns grep -qF 'Norvik Tessel running' "$1/$program_log"
}
# What a person sees: before a copy shows its window the screen is black
# (the bare root window and a cursor); a drawn window lights thousands of
# pixels, even in the dark theme.
screen_drawn() {
  local lit
  lit=$(on_display ffmpeg -loglevel error -f x11grab -i :5 -frames:v 1 -f rawvideo -pix_fmt gray - |
    python3 -c 'import sys; print(sum(b > 40 for b in sys.stdin.buffer.read()))')
  [ "${lit:-0}" -gt 5000 ]
}
# With NR_SCREENSHOTS=1: what the display shows, into <build>/screenshots.
screenshot() { # <name>
  [ "${NR_SCREENSHOTS:-0}" = 1 ] || return 0
  mkdir -p "$bld/screenshots"
  on_display ffmpeg -loglevel error -y -f x11grab -i :5 -frames:v 1 /tmp/nr-shot.png &&
    in_ns cat /tmp/nr-shot.png > "$bld/screenshots/$1.png" || echo "no screenshot $1"
}
if [ "$real" = 1 ]; then
  wait_for "$program_wait" program_log_of /var/lib/norvik-tessel-greeter norvik-tessel-greeter ||
    fail "no log of the login-screen copy under /var/lib/norvik-tessel-greeter"
  wait_for "$program_wait" screen_drawn || fail "the login-screen copy's window shows nothing on :5"
  echo "--- login-screen copy: windows"
  for window in $(on_display xdotool search --onlyvisible --pid "$greeter_pid"); do
    on_display xdotool getwindowname "$window"
  done
  screenshot launcher-login-screen-copy
fi

# A hang-up does not end the service: one line, one more pass, still running.
in_ns systemctl kill --kill-whom=main --signal=SIGHUP norvik-tessel-launcher.service || fail "systemctl kill -s HUP"
wait_for 30 log_has "SIGHUP: reading the machine policy again" || fail "no line for SIGHUP"
pass_after_hangup() {
  in_ns awk '/SIGHUP: reading/ { seen = 1; next } seen && /evaluate: .*sysAlive=1 -> none$/ { ok = 1 } END { exit !ok }' \
    /var/log/norvik-tessel/launcher.log
}
wait_for 30 pass_after_hangup || fail "no pass after SIGHUP"
in_ns systemctl is-active -q norvik-tessel-launcher.service || fail "SIGHUP ended the service"
case "$(in_ns ps -o stat= -p "$greeter_pid")" in
  "" | Z*) fail "the login-screen copy ended after SIGHUP" ;;
esac

# A user signs in instead: the copy is stopped at once.
in_ns systemctl stop nr-greeter
in_ns systemd-run --quiet --unit=nr-user /usr/local/bin/nr_pam_session nr-display-manager nr-alice user :5 seat0 ||
  fail "user session"
wait_for 30 log_has "-> stop-system-instance" || fail "the copy was not stopped"
wait_for 20 bash -c "! nsenter -a -r -w -t $pid1 kill -0 $greeter_pid 2>/dev/null" || fail "the copy still runs"
wait_for 10 bash -c "! nsenter -a -r -w -t $pid1 env DISPLAY=:5 XAUTHORITY=/run/nr-x/auth xhost | grep -qi 'localuser:norvik-tessel-greeter'" ||
  fail "the account's X access was not revoked"
# Nothing of the copy stays behind: no process runs as the account.
wait_for 20 bash -c "! nsenter -a -r -w -t $pid1 pgrep -u norvik-tessel-greeter >/dev/null" ||
  fail "processes of norvik-tessel-greeter outlived the copy: $(in_ns pgrep -a -u norvik-tessel-greeter)"
# Its window went with it: the screen is black again before the user's copy.
screen_dark() { ! screen_drawn; }
if [ "$real" = 1 ]; then
  wait_for 20 screen_dark || fail "the login-screen copy's window stayed on the screen"
fi
in_ns grep -E "^[^ ]+ receiver pid $greeter_pid (ended after SIGTERM|did not end within)" /var/log/norvik-tessel/launcher.log ||
  fail "the launcher did not end the copy"

# The user's copy starts 90 s after sign-in on the launcher's clock. The
# clock is moved relative to the pass that first saw the user (it logged
# stop-system-instance); each nudge is a session change, so one more pass.
# The early look is at 70 s: the nudge's pass may come seconds after the
# clock was set, and must still fall before 90 s.
signed_in_ms=$(date -d "$(in_ns grep -F -- '-> stop-system-instance' /var/log/norvik-tessel/launcher.log |
  head -n1 | cut -d' ' -f1)" +%s%3N)
set_clock_since_sign_in() { # <ms>
  in_ns bash -c "echo $(( $1 - ($(date +%s%3N) - signed_in_ms) )) > /run/nr-clock"
}
decisions() { in_ns grep -c 'evaluate: ' /var/log/norvik-tessel/launcher.log; }
set_clock_since_sign_in 70000
before=$(decisions)
in_ns systemd-run --quiet --unit=nr-nudge /usr/local/bin/nr_pam_session nr-display-manager nr-alice background - - ||
  fail "background session"
wait_for 30 bash -c "[ \$(nsenter -a -r -w -t $pid1 grep -c 'evaluate: ' /var/log/norvik-tessel/launcher.log) -gt $before ]" ||
  fail "no pass on the background session"
log_has "-> launch-as-user" && fail "the user's copy started before 90 s"
in_ns grep -F 'evaluate: ' /var/log/norvik-tessel/launcher.log | tail -n1 |
  grep -qF 'console=1 user=1 receiver=0 prelogon=1 sysAlive=0 -> none' ||
  fail "70 s after sign-in the pass did not decide none"
set_clock_since_sign_in 91000
in_ns systemctl stop nr-nudge
wait_for 60 log_has "-> launch-as-user" || fail "no launch as the user"
# The second launch line is the user's copy (the first was the login screen's).
wait_for 30 bash -c "[ \$(nsenter -a -r -w -t $pid1 grep -c 'launched receiver pid [1-9][0-9]* into session .* on :5' /var/log/norvik-tessel/launcher.log) -ge 2 ]" ||
  fail "the user's copy was not reported launched"
user_pid=$(log_pid)
in_ns grep -q "user@$alice_uid.service" "/proc/$user_pid/cgroup" ||
  fail "the user's copy $user_pid is not under user@$alice_uid.service"
[ "$(in_ns ps -o user= -p "$user_pid" | tr -d ' ')" = "nr-alice" ] || fail "the user's copy is not nr-alice's"
# The user's manager has no X authority of its own: the window shows the
# launcher handed over the user's -auth file.
wait_for "$program_wait" has_window "$user_pid" || fail "no window of the user's copy on :5"
if [ "$real" = 1 ]; then
  alice_home=$(in_ns getent passwd nr-alice | cut -d: -f6)
  wait_for "$program_wait" program_log_of "$alice_home" nr-alice || fail "no log of the user's copy under $alice_home"
  wait_for "$program_wait" screen_drawn || fail "the user's copy's window shows nothing on :5"
  echo "--- user's copy: windows"
  for window in $(on_display xdotool search --onlyvisible --pid "$user_pid"); do
    on_display xdotool getwindowname "$window"
  done
  screenshot launcher-user-copy
  for home in /var/lib/norvik-tessel-greeter "$alice_home"; do
    echo "--- program log in $home"; in_ns cat "$home/$program_log"
  done
  # The test build's sanitizers report into the copy's standard error, which
  # the user's manager keeps in the journal (the login-screen copy's goes
  # nowhere: a fault there ends it before the launcher does, checked above).
  in_ns kill -0 "$user_pid" || fail "the user's copy ended by itself"
  if in_ns journalctl --no-pager -o cat _PID="$user_pid" | grep -E 'Sanitizer|runtime error'; then
    fail "the user's copy reported a sanitizer finding"
  fi
fi

in_ns systemctl stop norvik-tessel-launcher.service
in_ns tail -n1 /var/log/norvik-tessel/launcher.log | grep -q "launcher service stopping" || fail "no closing line"
echo "--- launcher.log"; in_ns cat /var/log/norvik-tessel/launcher.log
echo PASS
