#!/usr/bin/env bash
# Cross-compiles the Windows program into build-windows/ with MinGW-w64:
# kestovane.exe, statically linked, and (with the tests on) the test programs
# that run under Wine. The firmware set is made by the normal build's
# firmware builder, so that build's builder is made first.
# Missing Debian packages are installed as root, or named otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
# wine brings the `wine` command (wine64 alone has only the 64-bit loader);
# xvfb and xauth give the window tests their virtual display.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 nsis googletest cmake ninja-build ccache
          nlohmann-json3-dev xvfb xauth)
scripts/setup.sh "${packages[@]}"

host=${KESTOVANE_BUILD_DIR:-build}
out=${KESTOVANE_WINDOWS_DIR:-build-windows}
scripts/build.sh --target kestovane_fwbuild >/dev/null
if [ ! -f "$out/build.ninja" ]; then
  cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DKESTOVANE_HOST_FWBUILD="$PWD/$host/tools/fwbuild/kestovane_fwbuild" >/dev/null
fi
cmake --build "$out" -j2 "$@"
