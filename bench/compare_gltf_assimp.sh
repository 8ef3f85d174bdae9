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
# Environment: BUILD_DIR (default build/release), SKIP_BUILD=1 to use the build
#   as it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
cells="${2:-1200}"
build="${BUILD_DIR:-$root/build/release}"

timing_require_tools compare_gltf_assimp
timing_build "$build" tessaro make_large_gltf

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_large_gltf" "$work/large.glb" "$cells"

timing_compare_assimp "$runs" "$work/large.glb" "$work" "$build/tessaro"
