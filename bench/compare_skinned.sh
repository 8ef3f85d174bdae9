#!/usr/bin/env bash
# The posing benchmark: a generated skinned grid (4,000,000 triangles by
# default, four weights per vertex, 100 bones) as binary FBX and as .glb,
# converted by tessaro as stored (--undeformed) and posed (the default),
# and by the assimp command-line converter (run as a black box, which
# reads the skin but writes the mesh as stored). The programs run in turn
# on the same file so that the load of a shared machine falls on all
# alike; the median wall and processor times are reported with the cost
# of posing and tessaro's posed time as a share of assimp's.
#
# Usage: bench/compare_skinned.sh [runs, default 5] [grid cells, default 1415]
# Environment: BUILD_DIR (default build-rel), SKIP_BUILD=1 to use the build
#   as it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
cells="${2:-1415}"
build="${BUILD_DIR:-$root/build-rel}"

timing_require_tools compare_skinned
timing_build "$build" tessaro make_skinned_models

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_skinned_models" "$work/skinned.fbx" "$work/skinned.glb" "$cells"

seconds() {
  rm -f "$work"/out_*.stl
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1 </dev/null
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time.txt"
}
median() { timing_median; }

echo "processors: $(nproc); load average before: $(timing_load_average)"
for model in skinned.fbx skinned.glb; do
  : >"$work/stored.txt"
  : >"$work/posed.txt"
  : >"$work/assimp.txt"
  for _ in $(seq "$runs"); do
    seconds "$build/tessaro" --undeformed "$work/$model" "$work/out_stored.stl" >>"$work/stored.txt"
    seconds "$build/tessaro" "$work/$model" "$work/out_posed.stl" >>"$work/posed.txt"
    seconds assimp export "$work/$model" "$work/out_assimp.stl" -fstlb >>"$work/assimp.txt"
  done
  sw=$(cut -d' ' -f1 "$work/stored.txt" | median)
  pw=$(cut -d' ' -f1 "$work/posed.txt" | median)
  aw=$(cut -d' ' -f1 "$work/assimp.txt" | median)
  sc=$(cut -d' ' -f2 "$work/stored.txt" | median)
  pc=$(cut -d' ' -f2 "$work/posed.txt" | median)
  ac=$(cut -d' ' -f2 "$work/assimp.txt" | median)
  printf '%s wall: stored %.3f s, posed %.3f s (+%.1f %%), assimp %.3f s, posed/assimp %.3f\n' "$model" "$sw" "$pw" \
    "$(echo "($pw / $sw - 1) * 100" | bc -l)" "$aw" "$(echo "$pw / $aw" | bc -l)"
  printf '%s processor: stored %.3f s, posed %.3f s, assimp %.3f s (medians of %s runs)\n' "$model" "$sc" "$pc" "$ac" \
    "$runs"
done
echo "load average after: $(timing_load_average)"
