# The prelude the comparison scripts of bench/ share: the repository root,
# the checks for the programs they run, and the Release build they time.
# Sourced, not run:
#   source "$(dirname "$0")/timing.sh"
#   timing_require_tools <script name>     # exits 2 when a program is missing
#   timing_build <build folder> <target>... # does nothing with SKIP_BUILD=1

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The assimp converter (the peer, run as a black box) and GNU time, which
# measures both; the messages name the script that needs them.
timing_require_tools() {
  local name="$1"
  if ! command -v assimp >/dev/null 2>&1; then
    echo "$name: the 'assimp' program is missing; install it with" >&2
    echo "  scripts/setup.sh assimp-utils" >&2
    exit 2
  fi
  if [ ! -x /usr/bin/time ]; then
    echo "$name: /usr/bin/time is missing; install it with scripts/setup.sh time" >&2
    exit 2
  fi
}

# Configures a Release build with the benchmarks and builds the targets,
# quietly, unless SKIP_BUILD=1 asks to use the build as it is.
timing_build() {
  local build="$1"
  shift
  if [ "${SKIP_BUILD:-0}" != 1 ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"${JOBS:-$(nproc)}" --target "$@" >/dev/null
  fi
}
