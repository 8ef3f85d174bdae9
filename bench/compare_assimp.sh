#!/usr/bin/env bash
# End-to-end comparison of tessaro with the assimp command-line converter
# (Debian package assimp-utils) on four large generated inputs:
#   binary      binary FBX 7400, zlib arrays, no stored normals
#   binary+n    the same with a per-corner normal layer
#   ascii       ASCII FBX 7400 with normals and UVs
#   obj         OBJ of quads written v/vt/vn
#   stl         binary STL of 4 M triangles
#   ply         binary little-endian PLY of 4 M triangles
#   ply-ascii   ASCII PLY of about 100 MB (2.5 M triangles)
# (the last three are run when named; the default is the first four).
# tessaro runs with --threads 1, 2, 4 and 0 (every core the process may use,
# `nproc`), alternately with assimp on the same file, so that the load of a
# shared machine falls on all alike; wall time, processor time and peak
# resident memory of every run are taken with /usr/bin/time, and the
# medians are reported. For the binary file the single-thread floor
# (bench/binary_floor.cpp: read, inflate every array, write an STL of the
# same size) is timed too.
#
# Usage: bench/compare_assimp.sh [runs, default 5] [inputs, default all four]
# Environment: BUILD_DIR (default build/release), WORK_DIR (default a fresh
#   temporary folder, removed at the end), SKIP_BUILD=1 to use the build as
#   it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
shift || true
inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  inputs=(binary binary+n ascii obj)
fi
build="${BUILD_DIR:-$root/build/release}"

timing_require_tools compare_assimp
timing_build "$build" tessaro make_large_fbx make_large_text_models make_large_plain_models binary_floor

work="${WORK_DIR:-}"
if [ -z "$work" ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/compare-assimp-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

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

timed() { timing_run "$work" "$@"; }
median() { timing_median; }
col() { timing_column "$@"; }

# Writes the model of one input; prints its triangle count.
make_input() {
  case "$1" in
    binary) "$build/bench/make_large_fbx" "$2" --grid 600 --meshes 3 --instances 2 ;;
    binary+n) "$build/bench/make_large_fbx" "$2" --grid 600 --meshes 3 --instances 2 --normals ;;
    ascii) "$build/bench/make_large_text_models" fbx "$2" ;;
    obj) "$build/bench/make_large_text_models" obj "$2" ;;
    stl | ply | ply-ascii) "$build/bench/make_large_plain_models" "$1" "$2" ;;
    *) echo "compare_assimp: unknown input $1" >&2; exit 2 ;;
  esac
}

# The load average at the start and the end says how far the wall times
# can be trusted.
load_before=$(timing_load_average)

# tessaro's thread counts: 0 is the default, every core.
thread_counts=(1 2 4 0)
cores=$(nproc)
thread_label() { if [ "$1" = 0 ]; then echo "all ($cores)"; else echo "$1"; fi; }

summary=()
for input in "${inputs[@]}"; do
  case "$input" in obj) ext=obj ;; stl) ext=stl ;; ply | ply-ascii) ext=ply ;; *) ext=fbx ;; esac
  model="$work/model.$ext"
  triangles="$(make_input "$input" "$model")"
  file_bytes=$(stat -c %s "$model")
  echo "== $input: $triangles triangles, file $file_bytes bytes"

  for t in "${thread_counts[@]}"; do : >"$work/tessaro_$t.txt"; done
  : >"$work/assimp.txt"
  : >"$work/floor.txt"
  for ((r = 0; r < runs; r++)); do
    # The peer first on even runs, last on odd ones; the thread counts in
    # turn, reversed on odd runs.
    order=("${thread_counts[@]}")
    if ((r % 2 == 1)); then order=(0 4 2 1); fi
    if ((r % 2 == 0)); then
      timed "$work/assimp.txt" "$work/assimp.stl" assimp export "$model" "$work/assimp.stl" -fstlb
    fi
    for t in "${order[@]}"; do
      timed "$work/tessaro_$t.txt" "$work/tessaro.stl" "$build/tessaro" --threads "$t" "$model" "$work/tessaro.stl"
    done
    if ((r % 2 == 1)); then
      timed "$work/assimp.txt" "$work/assimp.stl" assimp export "$model" "$work/assimp.stl" -fstlb
    fi
    if [ "$input" = binary ]; then
      timed "$work/floor.txt" "$work/floor.stl" "$build/bench/binary_floor" "$model" "$work/floor.stl" "$triangles"
    fi
    printf 'run %d: assimp %s s %s KB cpu %s s;' "$((r + 1))" $(tail -n 1 "$work/assimp.txt")
    for t in "${thread_counts[@]}"; do printf ' %s: %s s' "$(thread_label "$t")" "$(tail -n 1 "$work/tessaro_$t.txt" | cut -d' ' -f1)"; done
    echo
  done

  t_count=$(stl_triangles "$work/tessaro.stl")
  a_count=$(stl_triangles "$work/assimp.stl")
  if [ "$t_count" -ne "$a_count" ] || [ "$t_count" -ne "$triangles" ]; then
    echo "compare_assimp: triangle counts differ: tessaro $t_count, assimp $a_count, model $triangles" >&2
    exit 1
  fi

  a_time=$(col "$work/assimp.txt" 1)
  a_peak=$(col "$work/assimp.txt" 2)
  a_cpu=$(col "$work/assimp.txt" 3)
  floor_time=""
  if [ "$input" = binary ]; then
    floor_time=$(col "$work/floor.txt" 1)
    floor_row=$(awk -v i="$input" -v ft="$floor_time" -v fp="$(col "$work/floor.txt" 2)" \
      -v fc="$(col "$work/floor.txt" 3)" 'BEGIN {
      printf "| %s | single-thread floor | %.3f s | %.2f s | %.0f MB | | 1.00 | |", i, ft, fc, fp / 1024 }')
  fi
  two_time=$(col "$work/tessaro_2.txt" 1)
  two_peak=$(col "$work/tessaro_2.txt" 2)
  rows=()
  for t in "${thread_counts[@]}"; do
    list="$work/tessaro_$t.txt"
    # Each run's ratio to the peer's run beside it, then the median: a
    # burst of load from other work spoils one pair rather than one side.
    ratio=$(paste -d' ' "$list" "$work/assimp.txt" |
      awk '{ if ($4 > 0) print $1 / $4; else print "inf" }' | median)
    rows+=("$(awk -v i="$input" -v l="$(thread_label "$t")" -v tt="$(col "$list" 1)" -v tc="$(col "$list" 3)" \
      -v tp="$(col "$list" 2)" -v r="$ratio" -v ft="$floor_time" -v two="$two_time" -v twop="$two_peak" 'BEGIN {
      floor = ft == "" ? "" : sprintf("%.2f", tt / ft)
      printf "| %s | tessaro --threads %s | %.3f s | %.2f s | %.0f MB | %.3f | %s | %.2f / %.2f |", i, l, tt, tc,
        tp / 1024, r, floor, tt / two, tp / twop }')")
  done
  rows+=("$(awk -v i="$input" -v at="$a_time" -v ac="$a_cpu" -v ap="$a_peak" 'BEGIN {
    printf "| %s | assimp export -fstlb | %.2f s | %.2f s | %.0f MB | 1 | | |", i, at, ac, ap / 1024 }')")
  if [ -n "$floor_time" ]; then rows+=("$floor_row"); fi
  for row in "${rows[@]}"; do echo "$row"; done
  summary+=("${rows[@]}")
  echo "(file $(awk -v fb="$file_bytes" -v tr="$triangles" -v tt="$(col "$work/tessaro_0.txt" 1)" 'BEGIN {
    printf "%.1f MB, %.2f M triangles; %.0f MB/s with every core", fb / 1e6, tr / 1e6, fb / 1e6 / tt }'))"
done

echo
echo "median of $runs runs each on $cores cores (nproc); wall, processor (user + system) and peak resident memory;"
echo "vs peer = tessaro / assimp wall time (median of the run pairs); vs floor = tessaro / single-thread floor;"
echo "vs 2 threads = wall / wall with 2 threads and peak / peak with 2 threads"
echo "load average (1, 5, 15 min): $load_before at the start, $(timing_load_average) at the end"
echo "| input | program | wall | processor | peak | vs peer | vs floor | vs 2 threads |"
echo "|---|---|---|---|---|---|---|---|"
for line in "${summary[@]}"; do echo "$line"; done
