#!/usr/bin/env bash
# Cross-compiles the Windows program (tessaro.exe) and the test suite with
# mingw-w64 and runs every test under wine, in a throw-away wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-win"
"$root/scripts/setup.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 dpkg-dev

# The glTF decoders, built once from Debian's sources for the target.
"$root/scripts/build-win-decoders.sh" "$build/decoders"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DORVO_DECODERS_PREFIX="$build/decoders"
cmake --build "$build" -j2

# A fresh prefix every run: nothing left over from an earlier run or from
# the user's own ~/.wine can change what the tests see. No display, no
# Mono or Gecko installers, no crash debugger (see scripts/wine-run.sh).
WINEPREFIX=$(mktemp -d)
export WINEPREFIX
export WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# One server for the whole run, and the prefix made once up front, so that
# each test program starts in a fraction of a second.
wineserver -p
if ! wineboot -i >"$build/wineboot.log" 2>&1; then
  cat "$build/wineboot.log" >&2
  echo "wineboot failed" >&2
  exit 1
fi

cd "$build"
ctest --output-on-failure -j2
