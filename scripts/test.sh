#!/usr/bin/env bash
# Builds the Debug configuration with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Parallel jobs: the machine's cores unless JOBS says otherwise.
jobs=${JOBS:-$(nproc)}
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/debug" -DCMAKE_BUILD_TYPE=Debug -DORVO_SANITIZE=ON -DORVO_WERROR=ON
cmake --build "$root/build/debug" -j"$jobs"
cd "$root/build/debug"
ctest --output-on-failure -j"$jobs"

# The installed package: install, consumer builds through CMake and
# pkg-config, exported symbols, the Debian package.
"$root/scripts/test-package.sh"

# The Python package in a fresh virtual environment.
"$root/scripts/test-python.sh"
