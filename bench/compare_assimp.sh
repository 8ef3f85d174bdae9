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
# The two programs run alternately on the same file, so that the load of a
# shared machine falls on both alike; wall time and peak resident memory of
# every run are taken with /usr/bin/time, and the medians are reported. For
# the binary file the single-thread floor (bench/binary_floor.cpp: read,
# inflate every array, write an STL of the same size) is timed too.
#
# Usage: bench/compare_assimp.sh [runs, default 5] [inputs, default all four]
# Environment: BUILD_DIR (default build-rel), WORK_DIR (default a fresh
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
build="${BUILD_DIR:-$root/build-rel}"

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

# One timed run of a command that writes the file `output`: appends
# "wall-seconds peak-kilobytes cpu-seconds" to the given list file. Every
# run writes a new file: replacing an existing one makes the file system
# write the new one out and drop the old one's pages, which would time the
# disk rather than the program.
timed() {
  local list="$1" output="$2"
  shift 2
  rm -f "$output"
  /usr/bin/time -o "$work/time.txt" -f "%e %M %U %S" "$@" </dev/null >"$work/run.log" 2>&1 || {
    echo "compare_assimp: failed: $*" >&2
    cat "$work/run.log" >&2
    exit 1
  }
  tail -n 1 "$work/time.txt" | awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' >>"$list"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# Median of one column of a list file.
col() { cut -d' ' -f"$2" "$1" | median; }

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

# The machine may be shared: the load average at the start and the end
# says how far the wall times can be trusted.
load_average() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
load_before=$(load_average)

summary=()
for input in "${inputs[@]}"; do
  case "$input" in obj) ext=obj ;; stl) ext=stl ;; ply | ply-ascii) ext=ply ;; *) ext=fbx ;; esac
  model="$work/model.$ext"
  triangles="$(make_input "$input" "$model")"
  file_bytes=$(stat -c %s "$model")
  echo "== $input: $triangles triangles, file $file_bytes bytes"

  : >"$work/tessaro.txt"
  : >"$work/assimp.txt"
  : >"$work/floor.txt"
  for ((r = 0; r < runs; r++)); do
    if ((r % 2 == 0)); then
      timed "$work/tessaro.txt" "$work/tessaro.stl" "$build/tessaro" "$model" "$work/tessaro.stl"
      timed "$work/assimp.txt" "$work/assimp.stl" assimp export "$model" "$work/assimp.stl" -fstlb
    else
      timed "$work/assimp.txt" "$work/assimp.stl" assimp export "$model" "$work/assimp.stl" -fstlb
      timed "$work/tessaro.txt" "$work/tessaro.stl" "$build/tessaro" "$model" "$work/tessaro.stl"
    fi
    if [ "$input" = binary ]; then
      timed "$work/floor.txt" "$work/floor.stl" "$build/bench/binary_floor" "$model" "$work/floor.stl" "$triangles"
    fi
    printf 'run %d: tessaro %s s %s KB cpu %s s, assimp %s s %s KB cpu %s s\n' "$((r + 1))" \
      $(tail -n 1 "$work/tessaro.txt") $(tail -n 1 "$work/assimp.txt")
  done

  t_count=$(stl_triangles "$work/tessaro.stl")
  a_count=$(stl_triangles "$work/assimp.stl")
  if [ "$t_count" -ne "$a_count" ] || [ "$t_count" -ne "$triangles" ]; then
    echo "compare_assimp: triangle counts differ: tessaro $t_count, assimp $a_count, model $triangles" >&2
    exit 1
  fi

  t_time=$(col "$work/tessaro.txt" 1)
  a_time=$(col "$work/assimp.txt" 1)
  t_peak=$(col "$work/tessaro.txt" 2)
  a_peak=$(col "$work/assimp.txt" 2)
  t_cpu=$(col "$work/tessaro.txt" 3)
  # Ratio of each run pair, then the median of those: a burst of load from
  # other work spoils one pair rather than shifting one side only.
  ratio=$(paste -d' ' "$work/tessaro.txt" "$work/assimp.txt" |
    awk '{ if ($4 > 0) print $1 / $4; else print "inf" }' | median)
  line=$(awk -v i="$input" -v fb="$file_bytes" -v tr="$triangles" -v tt="$t_time" -v at="$a_time" \
    -v r="$ratio" -v tp="$t_peak" -v ap="$a_peak" -v tc="$t_cpu" 'BEGIN {
    printf "| %s | %.1f MB | %.2f M | %.3f s | %.2f s | %.3f | %.0f MB | %.0f MB | %.2f s | %.0f MB/s |", i, fb / 1e6,
      tr / 1e6, tt, at, r, tp / 1024, ap / 1024, tc, fb / 1e6 / tt }')
  echo "$line"
  summary+=("$line")
  if [ "$input" = binary ]; then
    f_time=$(col "$work/floor.txt" 1)
    f_peak=$(col "$work/floor.txt" 2)
    floor_line=$(awk -v tt="$t_time" -v ft="$f_time" -v fp="$f_peak" 'BEGIN {
      printf "single-thread floor (read, inflate, write): %.3f s, %.0f MB; tessaro / floor = %.2f (goal: at most 0.8)",
        ft, fp / 1024, tt / ft }')
    echo "$floor_line"
  fi
done

echo
echo "median of $runs runs each, ratio = tessaro / assimp wall time (median of the run pairs)"
echo "load average (1, 5, 15 min): $load_before at the start, $(load_average) at the end"
echo "| input | file | triangles | tessaro | assimp | ratio | tessaro peak | assimp peak | tessaro cpu | tessaro bytes/s |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for line in "${summary[@]}"; do echo "$line"; done
if [ -n "${floor_line:-}" ]; then echo "$floor_line"; fi
