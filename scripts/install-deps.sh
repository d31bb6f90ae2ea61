#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: packages already present are skipped, and the package lists are
# refreshed at most once per run. Must run as root.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git clang lld llvm libclang-rt-14-dev
  libbenchmark-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-declarative-dev qt6-declarative-dev-tools
  # QtQml's and Qt Quick's private headers: the QML modules compiled ahead of
  # time (qmlcachegen's output), and the shared library's accessible item
  qt6-declarative-private-dev
  qt6-websockets-dev qt6-httpserver-dev qt6-multimedia-dev qt6-svg-dev qt6-tools-dev qt6-tools-dev-tools
  qt6-l10n-tools libqt6sql6-sqlite libqt6opengl6-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-window
  qml6-module-qtquick-templates qml6-module-qtqml-workerscript qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
  qml6-module-qttest qml6-module-qtqml qml6-module-qtmultimedia qml6-module-qtquick-shapes
  qml6-module-qt5compat-graphicaleffects qml6-module-qtwebsockets
  # the tray icon and its menu (Qt.labs.platform)
  qml6-module-qt-labs-platform
  # crypto, media, codecs
  libssl-dev openssl libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  libturbojpeg0-dev libjpeg-dev libopus-dev
  # WebP pictures from the remote-protocol gateway (Qt image-format plugins)
  qt6-image-formats-plugins
  # X11 capture and input
  libx11-dev libxext-dev libxdamage-dev libxfixes-dev libxrandr-dev libxtst-dev
  libxkbcommon-dev libxkbcommon-x11-dev libx11-xcb-dev libxcb1-dev
  # desktop services
  libpulse-dev libcups2-dev libsecret-1-dev libsystemd-dev libglib2.0-dev
  # WebRTC through GStreamer
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice
  gstreamer1.0-tools
  # VNC client library
  libvncserver-dev
  # runtime helpers the program calls
  dmidecode pci.ids usbip xdg-utils bsdiff openssh-client telnet freerdp2-x11
  # the terminal emulator that SSH and Telnet launches open
  xterm
  # test environment: X server, D-Bus, keyring, sound, printing and protocol peers
  xvfb x11-xserver-utils xdotool dbus dbus-x11 gnome-keyring libsecret-tools
  ffmpeg xserver-xorg-core xserver-xorg-video-dummy x11vnc
  pulseaudio pulseaudio-utils cups cups-client cups-bsd
  openssh-server inetutils-telnetd openbsd-inetd tigervnc-standalone-server tigervnc-tools
  fonts-dejavu-core fonts-noto-cjk fonts-jetbrains-mono sqlite3 procps psmisc iproute2 python3
  python3-aiortc coturn
  # the symbol glyphs the screens draw in text (the sign-in lock, U+1F512),
  # which the text fonts above lack
  fonts-symbola
  # clipboard of the test display, set and read as another program would
  xclip
  # launcher tests: a logind stand-in on a private system bus; under a real
  # systemd, sessions opened through PAM on an X server with an -auth file
  python3-dbus python3-gi libpam0g-dev systemd xauth
  # driving the program's windows in UI tests: a window manager and the
  # accessibility bus read through pyatspi
  openbox python3-pyatspi at-spi2-core
  # window properties of the test display (xprop, xwininfo); a compositor
  # for the see-through windows
  x11-utils xcompmgr
  # npm, which fetches the icon font below
  nodejs
)

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh: run as root" >&2
  exit 1
fi

# The icon glyphs of the shared controls are drawn in the "lucide" font (ISC
# licence), looked up by family name; the program ships no icon font. It comes
# from the npm package at a fixed version and is checked against the file this
# project was built and tested with before fontconfig sees it.
LUCIDE_VERSION=1.87.0
LUCIDE_SHA256=d10c0ec2b534d2541e558620f3221daf0fcba0bc4e10202fe22b0dc41ac59f72
LUCIDE_TARGET=/usr/local/share/fonts/lucide/lucide.ttf

install_icon_font() {
  if [ -f "$LUCIDE_TARGET" ] && echo "$LUCIDE_SHA256  $LUCIDE_TARGET" | sha256sum -c --status; then
    echo "install-deps.sh: icon font present"
    return 0
  fi
  local work
  work=$(mktemp -d)
  ( cd "$work" && npm pack --silent "lucide-static@$LUCIDE_VERSION" >/dev/null )
  tar -xzf "$work/lucide-static-$LUCIDE_VERSION.tgz" -C "$work" package/font/lucide.ttf
  if ! echo "$LUCIDE_SHA256  $work/package/font/lucide.ttf" | sha256sum -c --status; then
    echo "install-deps.sh: lucide.ttf of lucide-static@$LUCIDE_VERSION is not the expected file" >&2
    rm -rf "$work"
    exit 1
  fi
  install -D -m 0644 "$work/package/font/lucide.ttf" "$LUCIDE_TARGET"
  rm -rf "$work"
  fc-cache -f /usr/local/share/fonts
  echo "install-deps.sh: icon font installed at $LUCIDE_TARGET"
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done

  if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps.sh: all packages present"
    return 0
  fi

  echo "install-deps.sh: installing ${#missing[@]} packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # Services shipped by these packages must not start inside build containers.
  policy=/usr/sbin/policy-rc.d
  created_policy=0
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"; created_policy=1
  fi
  trap '[ "$created_policy" = 1 ] && rm -f "$policy"' EXIT
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

install_packages
install_icon_font
