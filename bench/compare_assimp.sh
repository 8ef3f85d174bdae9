#!/usr/bin/env bash
# End-to-end comparison of tessaro with the assimp command-line converter
# (Debian package assimp-utils) on one large generated binary FBX file.
# The two programs run alternately on the same file, so that the load of a
# shared machine falls on both alike; wall time and peak resident memory of
# every run are taken with /usr/bin/time, and the medians are reported.
#
# Usage: bench/compare_assimp.sh [runs, default 5] [make_large_fbx options...]
#   default scene: 8 meshes of 512 x 512 quads (4.2 million triangles) with
#   a per-corner normal layer, all arrays compressed.
# Environment: BUILD_DIR (default build-rel), WORK_DIR (default a fresh
#   temporary folder, removed at the end), SKIP_BUILD=1 to use the build as
#   it is.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
shift || true
scene_args=("$@")
if [ ${#scene_args[@]} -eq 0 ]; then
  scene_args=(--grid 512 --meshes 8 --normals)
fi
build="${BUILD_DIR:-$root/build-rel}"

if ! command -v assimp >/dev/null 2>&1; then
  echo "compare_assimp: the 'assimp' program is missing; install it with" >&2
  echo "  scripts/setup.sh assimp-utils" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "compare_assimp: /usr/bin/time is missing; install it with scripts/setup.sh time" >&2
  exit 2
fi

if [ "${SKIP_BUILD:-0}" != 1 ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target tessaro make_large_fbx >/dev/null
fi

work="${WORK_DIR:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/compare-assimp-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
model="$work/large.fbx"

triangles="$("$build/bench/make_large_fbx" "$model" "${scene_args[@]}")"
echo "scene: ${scene_args[*]}: $triangles triangles, file $(stat -c %s "$model") bytes"

# Binary STL: 80-byte header, 32-bit triangle count, 50 bytes per triangle.
# Prints the count; fails when the size does not match it (an ASCII file
# never does).
stl_triangles() {
  local file="$1" size count
  size=$(stat -c %s "$file")
  count=$(od -An -t u4 -j 80 -N 4 "$file" | tr -d ' ')
  if [ "$size" -ne $((84 + 50 * count)) ]; then
    echo "compare_assimp: $file is not a binary STL ($size bytes, count field $count)" >&2
    return 1
  fi
  echo "$count"
}

# One timed run: appends "wall-seconds peak-kilobytes cpu-seconds" to the
# given list file.
timed() {
  local list="$1"
  shift
  /usr/bin/time -o "$work/time.txt" -f "%e %M %U %S" "$@" </dev/null >"$work/run.log" 2>&1 || {
    echo "compare_assimp: failed: $*" >&2
    cat "$work/run.log" >&2
    exit 1
  }
  tail -n 1 "$work/time.txt" | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' >>"$list"
}

run_tessaro() { timed "$work/tessaro.txt" "$build/tessaro" "$model" "$work/tessaro.stl"; }
run_assimp() { timed "$work/assimp.txt" assimp export "$model" "$work/assimp.stl" -fstlb; }

: >"$work/tessaro.txt"
: >"$work/assimp.txt"
for ((r = 0; r < runs; r++)); do
  if ((r % 2 == 0)); then
    run_tessaro
    run_assimp
  else
    run_assimp
    run_tessaro
  fi
  printf 'run %d: tessaro %s s %s KB cpu %s s, assimp %s s %s KB cpu %s s\n' "$((r + 1))" \
    $(tail -n 1 "$work/tessaro.txt") $(tail -n 1 "$work/assimp.txt")
done

t_count=$(stl_triangles "$work/tessaro.stl")
a_count=$(stl_triangles "$work/assimp.stl")
if [ "$t_count" -ne "$a_count" ] || [ "$t_count" -ne "$triangles" ]; then
  echo "compare_assimp: triangle counts differ: tessaro $t_count, assimp $a_count, scene $triangles" >&2
  exit 1
fi
echo "both outputs: binary STL, $t_count triangles"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
t_time=$(cut -d' ' -f1 "$work/tessaro.txt" | median)
a_time=$(cut -d' ' -f1 "$work/assimp.txt" | median)
t_peak=$(cut -d' ' -f2 "$work/tessaro.txt" | median)
a_peak=$(cut -d' ' -f2 "$work/assimp.txt" | median)
# Ratio of each run pair, then the median of those: a burst of load from
# other work spoils one pair rather than shifting one side only.
ratio=$(paste -d' ' "$work/tessaro.txt" "$work/assimp.txt" |
  awk '{ if ($1 > 0) print $4 / $1; else print "inf" }' | median)
t_cpu=$(cut -d' ' -f3 "$work/tessaro.txt" | median)
a_cpu=$(cut -d' ' -f3 "$work/assimp.txt" | median)
# Processor time (user + system) varies less with the load of the machine
# than wall time does; it is shown beside it, the goal is on wall time.
cpu_ratio=$(paste -d' ' "$work/tessaro.txt" "$work/assimp.txt" |
  awk '{ if ($3 > 0) print $6 / $3; else print "inf" }' | median)
awk -v tt="$t_time" -v at="$a_time" -v tp="$t_peak" -v ap="$a_peak" -v r="$ratio" -v n="$runs" \
  -v tc="$t_cpu" -v ac="$a_cpu" -v cr="$cpu_ratio" 'BEGIN {
  printf "median of %d runs: tessaro %.2f s, assimp %.2f s wall; cpu %.2f s and %.2f s\n", n, tt, at, tc, ac
  printf "median ratio assimp / tessaro: %.1f wall (goal: at least 10), %.1f cpu\n", r, cr
  printf "peak memory (median): tessaro %.1f MB, assimp %.1f MB\n", tp / 1024, ap / 1024
}'
