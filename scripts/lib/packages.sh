# Sourced by scripts/install-build-deps.sh and scripts/install-deps.sh: the Debian 12
# packages of the two installs.

# What building the receiver (cmake --preset default) and running it needs.
BUILD_PACKAGES=(
  # toolchain; gettext's msgfmt builds the catalogs
  build-essential cmake ninja-build pkg-config gettext
  # libraries
  libssl-dev libsqlite3-dev nlohmann-json3-dev libboost-program-options-dev
  libqrcodegencpp-dev qt6-base-dev libx11-dev libxtst-dev libxres-dev libxi-dev
  # typing through a Wayland compositor's virtual keyboard: the client library, the
  # protocol code generator and the keymap check
  libwayland-dev libwayland-bin libxkbcommon-dev
  # GNOME's remote-desktop interface on the session bus, through sd-bus
  libsystemd-dev
  # the toolkit's X11 platform, loaded when the window opens
  qt6-qpa-plugins
  # the toolkit's own texts (context menus, standard buttons) in the program's
  # languages, loaded with the window; the Windows build carries these files too
  qt6-translations-l10n
)

# What the test stages need besides (scripts/run-tests.sh).
TEST_PACKAGES=(
  # syntax check of the macOS sources (scripts/check-macos-syntax.sh), the libFuzzer
  # targets with their sanitizer run-time (scripts/run-fuzz.sh) and the clang stage
  clang libclang-rt-14-dev
  # tests and benchmarks; strace kills the first start at each of its file writes
  libgtest-dev libgmock-dev libbenchmark-dev strace
  # real-window and typing checks; the toolkit's Wayland platform for its start-up checks
  xvfb xauth icewm x11-utils imagemagick zbar-tools qt6-wayland
  # clients that are not Qt to type into, layouts and locks to type under: a
  # spreadsheet on its own X11 backend and Swing, which both take our keys their own way
  xterm xfonts-base python3 python3-tk python3-gi gir1.2-gtk-3.0 x11-xkb-utils
  libreoffice-calc openjdk-17-jdk-headless openjdk-17-jre
  # a word processor on GTK 3, whose order of emoji bench/writer_order.sh counts
  libreoffice-writer libreoffice-gtk3
  # typing on Wayland: a headless wlroots compositor with XWayland (and xhost to let
  # us into it), GTK 3 (above), Qt and a terminal to type into, and a virtual-keyboard
  # typer of Debian's to time against
  sway xwayland x11-xserver-utils foot qt6-wayland wtype
  # and GNOME's compositor, headless, typed into through its remote-desktop interface
  # on a session bus of its own (dbus-send asks whether it is served yet)
  mutter dbus-bin
  # the window as a screen reader reads it: a session bus, the accessibility bus, a client
  dbus-daemon at-spi2-core gir1.2-atspi-2.0
  # bench/run: the openssl peer and pinning to one CPU (strace, above, counts the idle
  # receiver's system calls)
  openssl util-linux
  # the .deb and its checks (scripts/run-package-tests.sh); dpkg-source also unpacks
  # the Windows build's libraries
  dpkg-dev lintian desktop-file-utils appstream
  # Windows cross build, run under Wine; its libraries come from Debian's source
  # packages (tclsh makes SQLite's amalgamation)
  g++-mingw-w64-x86-64-posix wine wine64 xz-utils tcl
  # its installer (64-bit NSIS), the sans-serif face its window falls back to under
  # Wine, and the pointer and focus for the installed program end to end
  nsis fonts-liberation2 fonts-dejavu-core xdotool
  # the start-up box's words read from its picture, as a person reads them; chattr
  # makes a state folder nobody may write to
  tesseract-ocr tesseract-ocr-eng e2fsprogs
)
