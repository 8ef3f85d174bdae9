#!/usr/bin/env bash
# Runs a Windows program under wine, headless and quiet. CTest puts this in
# front of every test command of the Windows build, so a plain `ctest` in that
# build folder works too; scripts/test-windows.sh adds a throw-away prefix
# and a running wineserver around the whole suite.
#
# Without the crash debugger switched off, a program that crashes hands over
# to winedbg, which can leave the run with exit code 0 and a test that looks
# passed; with it off wine returns the low byte of the exception code.
set -euo pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine || command -v wine64)
exec "$wine" "$@"
