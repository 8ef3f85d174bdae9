#!/usr/bin/env bash
# End-to-end comparison of tessaro with the assimp command-line converter
# (Debian package assimp-utils, run as a black box) on one large generated
# .glb file. tessaro runs with --threads 1, 2, 4 and 0 (every core the
# process may use, `nproc`), alternately with assimp on the same file so
# that the load of a shared machine falls on all alike; the median wall
# and processor times and peaks are reported, with the ratios to the peer
# and to the single-thread run (a glTF file holds its arrays as they are:
# reading them is all the floor there is).
#
# Usage: bench/compare_gltf_assimp.sh [runs, default 5] [grid cells, default 1200]
#   default model: one mesh of 1200 x 1200 quads, 2.88 million triangles.
# Environment: BUILD_DIR (default build-rel), SKIP_BUILD=1 to use the build
#   as it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
cells="${2:-1200}"
build="${BUILD_DIR:-$root/build-rel}"

timing_require_tools compare_gltf_assimp
timing_build "$build" tessaro make_large_gltf

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_large_gltf" "$work/large.glb" "$cells"

# Wall and processor seconds (user + system) of one run of a command. On a
# shared machine the processor time is the steadier figure. Each run writes
# a new file, as replacing an existing one times the disk's write-out.
# Appends "wall peak-kilobytes processor-seconds" of one run to a list.
timed() {
  local list="$1"
  shift
  rm -f "$work/out_tessaro.stl" "$work/out_assimp.stl"
  /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1 </dev/null
  awk '{printf "%s %s %.3f\n", $1, $2, $3 + $4}' "$work/time.txt" >>"$list"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
col() { cut -d' ' -f"$2" "$1" | median; }

thread_counts=(1 2 4 0)
cores=$(nproc)
thread_label() { if [ "$1" = 0 ]; then echo "all ($cores)"; else echo "$1"; fi; }

load_average() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }
load_before=$(load_average)
for t in "${thread_counts[@]}"; do : >"$work/tessaro_$t.txt"; done
: >"$work/assimp.txt"
for ((r = 0; r < runs; r++)); do
  order=("${thread_counts[@]}")
  if ((r % 2 == 1)); then order=(0 4 2 1); fi
  timed "$work/assimp.txt" assimp export "$work/large.glb" "$work/out_assimp.stl" -fstlb
  for t in "${order[@]}"; do
    timed "$work/tessaro_$t.txt" "$build/tessaro" --threads "$t" "$work/large.glb" "$work/out_tessaro.stl"
  done
done
aw=$(col "$work/assimp.txt" 1)
one=$(col "$work/tessaro_1.txt" 1)
two=$(col "$work/tessaro_2.txt" 1)
two_peak=$(col "$work/tessaro_2.txt" 2)
echo "median of $runs runs each on $cores cores (nproc); load average $load_before before, $(load_average) after"
echo "| program | wall | processor | peak | vs peer | vs 1 thread | vs 2 threads |"
echo "|---|---|---|---|---|---|---|"
for t in "${thread_counts[@]}"; do
  list="$work/tessaro_$t.txt"
  awk -v l="$(thread_label "$t")" -v w="$(col "$list" 1)" -v c="$(col "$list" 3)" -v p="$(col "$list" 2)" \
    -v aw="$aw" -v one="$one" -v two="$two" -v twop="$two_peak" 'BEGIN {
    printf "| tessaro --threads %s | %.3f s | %.3f s | %.0f MB | %.3f | %.2f | %.2f / %.2f |\n", l, w, c, p / 1024,
      w / aw, w / one, w / two, p / twop }'
done
awk -v w="$aw" -v c="$(col "$work/assimp.txt" 3)" -v p="$(col "$work/assimp.txt" 2)" 'BEGIN {
  printf "| assimp export -fstlb | %.2f s | %.2f s | %.0f MB | 1 | | |\n", w, c, p / 1024 }'
