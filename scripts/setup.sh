#!/usr/bin/env bash
# Installs, from Debian's or Ubuntu's packages, whatever building the viewer needs and, with
# --test, what its test suite needs too. Installs nothing that is already there.
set -euo pipefail

# Python configures the tests, which the build includes by default.
packages=(cmake make g++ qt6-base-dev libqt6opengl6-dev libgl-dev libgl1-mesa-dri
          fonts-dejavu-core python3)
if [ "${1:-}" = "--test" ]; then
    # A private X server with Mesa's software GL, XTEST input, the pixel work of the
    # harness, Xlib for the tests that order themselves against the server, a headless
    # Wayland compositor, the checkers of the installed desktop files, and what CPack
    # needs to read the binary's library dependencies.
    packages+=(xvfb xdotool python3-numpy python3-pil libx11-dev libxcb1-dev lintian man-db
               desktop-file-utils appstream dpkg-dev file weston qt6-wayland openbox wmctrl)
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
