#!/usr/bin/env bash
# Cross-compiles the Windows program (tessaro.exe) and the test suite with
# mingw-w64 and runs every test under wine, in a throw-away wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-win"
# Parallel jobs: the machine's cores unless JOBS says otherwise.
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh" g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 dpkg-dev

# The glTF decoders, built once from Debian's sources for the target.
"$root/scripts/build-win-decoders.sh" "$build/decoders"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" -DORVO_DECODERS_PREFIX="$build/decoders" \
  -DORVO_WERROR=ON
cmake --build "$build" -j"$jobs"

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
ctest --output-on-failure -j"$jobs"

# ---- The Windows zip -------------------------------------------------------
# What a Windows user downloads: cpack's zip holds exactly the program and
# its two documents, and the packaged program converts a cube under wine.
"$root/scripts/setup.sh" unzip
cpack -G ZIP >/dev/null
zip=$(find "$build" -maxdepth 1 -name 'tessaro-*.zip' -print -quit)
[ -n "$zip" ] || { echo "cpack made no zip" >&2; exit 1; }
listing=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
if [ "$listing" != "LICENSE README.md tessaro.exe " ]; then
  echo "unexpected contents of $zip: $listing" >&2
  exit 1
fi
unpacked="$build/zip-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
cp "$root/tests/fixtures/cube.obj" "$unpacked/cube.obj"
(cd "$unpacked" && "$root/scripts/wine-run.sh" tessaro.exe cube.obj cube.stl </dev/null >zip-run.log 2>&1) || {
  cat "$unpacked/zip-run.log" >&2
  echo "the packaged tessaro.exe failed" >&2
  exit 1
}
size=$(stat -c %s "$unpacked/cube.stl")
[ "$size" -eq $((84 + 12 * 50)) ] || { echo "the packaged tessaro.exe wrote $size bytes, not 684" >&2; exit 1; }
echo "packaged tessaro.exe: ok ($zip)"
