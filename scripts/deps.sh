#!/usr/bin/env bash
# Installs what building and testing Lumo needs on Debian 12 (run as root); a no-op when present.
set -euo pipefail
PKGS="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev libudev-dev libboost-dev pkg-config qt6-base-dev fonts-dejavu-core python3 file qemu-system-x86 busybox-static cpio ccache clang libclang-rt-14-dev python3-pytest dpkg-dev groff-base g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64"
# The Win32 window's tests under Wine: an X server without a screen (xvfb-run needs xauth), and
# the X libraries Wine's display driver only recommends (rendering, input, screen layout), so
# the window draws here as it was tested.
PKGS="$PKGS xvfb xauth libxrender1 libxrandr2 libxi6 libxcursor1 libxfixes3 libxcomposite1 libxinerama1 libxxf86vm1"
# The 32-bit Windows build and its tests: the i686 cross compiler and Wine's 32-bit half, which
# comes from the i386 architecture.
# Image signatures: libsodium checks them, minisign makes them (and the tests cross-check both).
PKGS="$PKGS libsodium-dev minisign"
PKGS="$PKGS g++-mingw-w64-i686-posix mingw-w64-i686-dev wine32:i386"
# The station's history and the fleet: SQLite, libpq and the PostgreSQL server the upload test
# starts, the JSON library of the programs' --json, libsodium for the image's SHA-256, and
# Chromium, which renders the yield report for its test.
PKGS="$PKGS libsqlite3-dev libpq-dev postgresql nlohmann-json3-dev libsodium-dev chromium"
missing=""
for p in $PKGS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then dpkg --add-architecture i386; fi
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
