#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, whatever building the viewer needs and, with
# --test, what its test suite needs too. Installs nothing that is already there.
set -euo pipefail

# What the viewer's build needs; scripts/run.sh builds it without the tests.
packages=(cmake make g++ qt6-base-dev qt6-base-private-dev libqt6opengl6-dev libgl-dev libegl-dev libx11-dev libxcb1-dev libgl1-mesa-dri
          fonts-dejavu-core)
if [ "${1:-}" = "--chroot" ]; then
    # What scripts/test-on-debian.sh needs on the host to make a chroot and clone into it,
    # and to find and close the viewer's window on an X server in the chroot.
    packages=(debootstrap git xdotool)
elif [ "${1:-}" = "--test" ]; then
    # Python, which configures the tests and runs those of the binary, a private X
    # server with Mesa's software GL, XTEST input, the pixel work of the harness, the X
    # protocol for the tests that order themselves against the server or
    # count its damage reports (python-xlib for the harness, xcb for the QtTest programs),
    # Wayland compositors (Weston, sway, KWin with its title bars, a session bus and the
    # description of its fake input, which the touch tests speak), window managers
    # (openbox, and mutter, which keeps minimised windows mapped), the checkers of the
    # installed desktop files, what CPack needs to read the binary's library dependencies,
    # AT-SPI's buses with a client of it for Python, gdb, for where a viewer that a test
    # waited for in vain is, GNOME Shell with the Xwayland it starts on demand,
    # libspnav with spacenavd for the 3D mouse (the build uses libspnav where it is found,
    # through pkg-config), ss to see what the daemon's clients have read, clang-tidy for the
    # naming rule; and the remote displays: an sshd and ssh for X11 forwarding (with xauth),
    # TigerVNC's server and viewer.
    packages+=(python3 xvfb xauth openssh-server openssh-client tigervnc-standalone-server
               tigervnc-viewer xdotool python3-numpy python3-pil python3-xlib libxcb1-dev
               lintian man-db desktop-file-utils appstream dpkg-dev file weston sway
               kwin-wayland kwin-style-breeze plasma-wayland-protocols dbus qt6-wayland
               openbox mutter wmctrl at-spi2-core gir1.2-atspi-2.0 python3-gi gdb
               gnome-shell xwayland pkg-config libspnav-dev spacenavd iproute2 clang-tidy
               orca)
fi

# Installed packages by name and by what they provide: on newer Debian some -dev names
# (libqt6opengl6-dev on Debian 13 and later) are virtual, provided by another package.
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}, ${Provides}\n' 2>/dev/null |
    awk '$1 == "installed" { sub(/^installed /, ""); gsub(/ \([^)]*\)/, "");
                             n = split($0, names, /, */); for (i = 1; i <= n; i++) print names[i] }' |
    sort -u)
missing=()
for package in "${packages[@]}"; do
    grep -qxF "$package" <<<"$installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
