# The prelude the comparison scripts of bench/ share: the repository root,
# the checks for the programs they run, the Release build they time, one
# timed run and the medians of the figures. Sourced, not run:
#   source "$(dirname "$0")/timing.sh"
#   timing_require_tools <script name>     # exits 2 when a program is missing
#   timing_build <build folder> <target>... # does nothing with SKIP_BUILD=1
#   timing_run <work folder> <list> <output file> <command>...
#   timing_median < numbers                 # prints their median
#   timing_column <list> <column>           # the median of one column
#   timing_load_average                     # "1-min 5-min 15-min"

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

# One timed run of a command: appends "wall-seconds peak-kilobytes
# processor-seconds" (user + system) to the list file; a failure prints the
# command's output and ends the script. The output file is removed first:
# replacing an existing file makes the file system write the new one out
# and drop the old one's pages, which would time the disk rather than the
# program. "-" names no output file.
timing_run() {
  local work="$1" list="$2" output="$3"
  shift 3
  if [ "$output" != - ]; then rm -f "$output"; fi
  /usr/bin/time -o "$work/time.txt" -f "%e %M %U %S" "$@" </dev/null >"$work/run.log" 2>&1 || {
    echo "$(basename "$0" .sh): failed: $*" >&2
    cat "$work/run.log" >&2
    exit 1
  }
  tail -n 1 "$work/time.txt" | awk '{ printf "%s %s %.3f\n", $1, $2, $3 + $4 }' >>"$list"
}

# The median of the numbers on standard input, one a line (of an even
# count, the mean of the middle two).
timing_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median of one column of a list file.
timing_column() { cut -d' ' -f"$2" "$1" | timing_median; }

# The machine may be shared: its load goes with every figure.
timing_load_average() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }

# Times tessaro at --threads 1, 2, 4 and 0 (every core) and `assimp export
# IN OUT.stl -fstlb` on one input, in turn so that the load of a shared
# machine falls on all alike, and prints a table of the medians of wall and
# processor time and peak memory, their ratios to the peer, to one thread
# and to two, and the load average.
#   timing_compare_assimp <runs> <input> <work folder> <tessaro program>
timing_compare_assimp() {
  local runs="$1" input="$2" work="$3" tessaro="$4"
  # tessaro at 1, 2 and 4 threads and at the default, every core the
  # process may use (`nproc`); in turn, reversed on odd runs.
  local thread_counts=(1 2 4 0) cores
  cores=$(nproc)
  thread_label() { if [ "$1" = 0 ]; then echo "all ($cores)"; else echo "$1"; fi; }

  # The processor times are the steadier figure on a shared machine.
  local load_before t r
  load_before=$(timing_load_average)
  for t in "${thread_counts[@]}"; do : >"$work/tessaro_$t.txt"; done
  : >"$work/assimp.txt"
  for ((r = 0; r < runs; r++)); do
    local order=("${thread_counts[@]}")
    if ((r % 2 == 1)); then order=(0 4 2 1); fi
    timing_run "$work" "$work/assimp.txt" "$work/out_assimp.stl" assimp export "$input" "$work/out_assimp.stl" -fstlb
    for t in "${order[@]}"; do
      timing_run "$work" "$work/tessaro_$t.txt" "$work/out_tessaro.stl" \
        "$tessaro" --threads "$t" "$input" "$work/out_tessaro.stl"
    done
  done
  local aw one two two_peak list
  aw=$(timing_column "$work/assimp.txt" 1)
  one=$(timing_column "$work/tessaro_1.txt" 1)
  two=$(timing_column "$work/tessaro_2.txt" 1)
  two_peak=$(timing_column "$work/tessaro_2.txt" 2)
  echo "median of $runs runs each on $cores cores (nproc); load average $load_before before, $(timing_load_average) after"
  echo "| program | wall | processor | peak | vs peer | vs 1 thread | vs 2 threads |"
  echo "|---|---|---|---|---|---|---|"
  for t in "${thread_counts[@]}"; do
    list="$work/tessaro_$t.txt"
    awk -v l="$(thread_label "$t")" -v w="$(timing_column "$list" 1)" -v c="$(timing_column "$list" 3)" -v p="$(timing_column "$list" 2)" \
      -v aw="$aw" -v one="$one" -v two="$two" -v twop="$two_peak" 'BEGIN {
      printf "| tessaro --threads %s | %.3f s | %.3f s | %.0f MB | %.3f | %.2f | %.2f / %.2f |\n", l, w, c, p / 1024,
        w / aw, w / one, w / two, p / twop }'
  done
  awk -v w="$aw" -v c="$(timing_column "$work/assimp.txt" 3)" -v p="$(timing_column "$work/assimp.txt" 2)" 'BEGIN {
    printf "| assimp export -fstlb | %.2f s | %.2f s | %.0f MB | 1 | | |\n", w, c, p / 1024 }'
}
