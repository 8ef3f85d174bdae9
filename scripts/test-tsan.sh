#!/usr/bin/env bash
# Builds the library, the worker-pool tests and the tests of the STL
# writer's threads with ThreadSanitizer and runs them: every load there
# hands arrays to real threads and every conversion there encodes on two,
# so a race between threads shows up as a report (and a failing run).
# Uses its own build folder, build/tsan.
#
# Usage: scripts/test-tsan.sh [repeat count, default 3]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repeat="${1:-3}"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_TSAN=ON \
  -DORVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build/tsan" -j"${JOBS:-$(nproc)}" --target orvo_pool_tests
# halt_on_error: the first race ends the run with a failure.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  "$root/build/tsan/tests/orvo_pool_tests" --gtest_repeat="$repeat" --gtest_brief=1
