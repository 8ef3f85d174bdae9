#!/usr/bin/env bash
# End-to-end comparison of tessaro with the assimp command-line converter
# (Debian package assimp-utils, run as a black box) on one large generated
# 3MF package (bench/make_large_3mf.cpp: one mesh object of a wavy grid,
# deflated, placed by one build item). The two programs run alternately on
# the same file; the median wall times and their ratio are reported.
#
# Usage: bench/compare_3mf_assimp.sh [runs, default 5] [grid cells, default 1415]
#   default model: 1415 x 1415 quads, 4.00 million triangles.
# Environment: BUILD_DIR (default build/release), SKIP_BUILD=1 to use the build
#   as it is.
set -euo pipefail

source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
cells="${2:-1415}"
build="${BUILD_DIR:-$root/build/release}"

timing_require_tools compare_3mf_assimp
timing_build "$build" tessaro make_large_3mf

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/make_large_3mf" "$work/large.3mf" "$cells"
ls -l "$work/large.3mf" | awk '{printf "package: %.1f MB\n", $5 / 1e6}'

timing_compare_assimp "$runs" "$work/large.3mf" "$work" "$build/tessaro"
