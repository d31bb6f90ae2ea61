# Every third-party dependency of the project, found once so that each target
# only has to name what it links.
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network WebSockets Sql Qml Quick QuickControls2 Multimedia Concurrent Svg HttpServer Test DBus)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(NR_FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(NR_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(NR_OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(NR_X11 REQUIRED IMPORTED_TARGET x11 xext xdamage xfixes xrandr xtst xkbcommon xcb)
pkg_check_modules(NR_PULSE REQUIRED IMPORTED_TARGET libpulse)
find_package(Cups REQUIRED)
pkg_check_modules(NR_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(NR_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(NR_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0)
pkg_check_modules(NR_VNCCLIENT REQUIRED IMPORTED_TARGET libvncclient)

qt_standard_project_setup()
