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

# Times tessaro and `assimp export IN OUT.stl -fstlb` on one input, in turn so
# that the load of a shared machine falls on both alike, and prints the
# medians of wall and processor time, their ratios and the load average.
#   timing_compare_assimp <runs> <input> <work folder> <tessaro program>
timing_compare_assimp() {
  local runs="$1" input="$2" work="$3" tessaro="$4"
  # Wall and processor seconds (user + system) of one run of a command. On a
  # shared machine the processor time is the steadier figure. Each run writes
  # a new file, as replacing an existing one times the disk's write-out.
  seconds() {
    rm -f "$work/out_tessaro.stl" "$work/out_assimp.stl"
    /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1 </dev/null
    awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time.txt"
  }

  median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

  # The machine may be shared: its load before and after goes with the
  # figures (the processor times are the steadier figure then).
  load_average() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
  load_before=$(load_average)
  : >"$work/tessaro.txt"
  : >"$work/assimp.txt"
  for _ in $(seq "$runs"); do
    seconds "$tessaro" "$input" "$work/out_tessaro.stl" >>"$work/tessaro.txt"
    seconds assimp export "$input" "$work/out_assimp.stl" -fstlb >>"$work/assimp.txt"
  done
  tw=$(cut -d' ' -f1 "$work/tessaro.txt" | median)
  aw=$(cut -d' ' -f1 "$work/assimp.txt" | median)
  tc=$(cut -d' ' -f2 "$work/tessaro.txt" | median)
  ac=$(cut -d' ' -f2 "$work/assimp.txt" | median)
  printf 'wall: tessaro %.3f s, assimp %.3f s, ratio %.3f\n' "$tw" "$aw" "$(echo "$tw / $aw" | bc -l)"
  printf 'processor: tessaro %.3f s, assimp %.3f s, ratio %.3f (medians of %s runs)\n' "$tc" "$ac" \
    "$(echo "$tc / $ac" | bc -l)" "$runs"
  printf 'load average: %s before, %s after\n' "$load_before" "$(load_average)"
}
