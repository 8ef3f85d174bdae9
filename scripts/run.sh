#!/usr/bin/env bash
# Builds the converter (Release) and runs it with the given arguments in the
# current folder. With no arguments it converts every .fbx, .obj, .gltf
# and .glb file here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target tessaro -j"${JOBS:-$(nproc)}" >/dev/null
exec "$root/build/release/tessaro" "$@"
