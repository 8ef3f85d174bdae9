#!/usr/bin/env bash
# The Python package against the converter and against pyassimp (Debian
# package python3-pyassimp, the assimp bindings Python mesh tools fall back
# on), on the 4.32 M-triangle binary FBX of compare_assimp.sh. Three
# programs run in turn, `runs` times, each a process of its own timed whole
# with /usr/bin/time (wall time and peak memory):
#   cli        tessaro IN OUT.stl: load, walk, write; its whole process is
#              the yardstick
#   orvo       python: import numpy and orvo, then
#              orvo.load(IN).world_triangles()
#   pyassimp   python: import numpy and pyassimp, then pyassimp's load of IN
#              into Python objects and numpy arrays (below)
# The two Python programs also time themselves with time.perf_counter,
# after their imports: for orvo the load and world_triangles(), for
# pyassimp its import of the file and its conversion into Python objects.
# That is the measure the goals are stated in, since a Python user pays the
# interpreter's start and the imports (about 0.1 s for numpy alone) once
# per process, not once per model:
#   orvo (load + world_triangles) / cli (whole process)    goal <= 1.2
#   orvo (load + world_triangles) / pyassimp (load)        goal <= 0.05
# Both ratios are the medians of the ratios of the runs of one round, so
# that a burst of load from other work spoils one pair rather than one
# side; the whole-process ratios are printed beside them.
#
# pyassimp 5.2.5 as Debian ships it does not match the libassimp it ships
# with: its ctypes record of the scene (structs.Scene) ends in `mPrivate`
# where the library has the scene's name first (an aiString: a 32-bit
# length and 1024 bytes), so pyassimp reads the name's bytes as a pointer
# and dies of signal 11 on every file. The pyassimp program below mends
# that at run time, in its own process only: it declares the scene record
# with the name in its place and gives it to pyassimp's functions. After
# that a second fault stops pyassimp.load itself: its conversion stores a
# member that is a single pointer under the C name (`mRootNode`), so the
# linking step after it finds no `rootnode`. The program therefore runs
# the steps of pyassimp.load up to that one, as pyassimp.load runs them:
# the import of the file (aiImportFile with aiProcess_Triangulate) and
# pyassimp's conversion of the whole scene (core._init: every mesh's
# vertices and faces into numpy arrays, the nodes, the materials). Left out
# is only the linking of the nodes' mesh lists to those meshes, a few
# operations per node. The triangle counts of both Python programs are
# compared, so a wrong layout cannot go unseen.
#
# Usage: bench/compare_python.sh [runs, default 5]
# Environment: BUILD_DIR (default build/release), SKIP_BUILD=1 to use the
#   build (and the installed package) as they are, SKIP_PYASSIMP=1 to leave
#   the peer out (it takes about 20 s a run).
set -euo pipefail
source "$(dirname "$0")/timing.sh"
runs="${1:-5}"
build="${BUILD_DIR:-$root/build/release}"
if [ ! -x /usr/bin/time ]; then
  echo "compare_python: /usr/bin/time is missing; install it with scripts/setup.sh time" >&2
  exit 2
fi
"$root/scripts/setup.sh" python3-pyassimp python3-numpy python3-pybind11 pybind11-dev python3-venv python3-dev
timing_build "$build" tessaro make_large_fbx

# The package in a virtual environment of its own (as scripts/test-python.sh
# installs it), over Debian's Python, which has numpy and pyassimp.
venv="$root/build/python-bench-venv"
if [ ! -x "$venv/bin/python" ]; then
  /usr/bin/python3 -m venv --system-site-packages "$venv"
fi
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  "$venv/bin/pip" install -q --no-build-isolation --no-index "$root/python"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/compare-python-XXXXXX")"
trap 'rm -rf "$work"' EXIT
model="$work/binary.fbx"
"$build/bench/make_large_fbx" "$model" --grid 600 --meshes 3 --instances 2 >/dev/null

# Each Python program prints one line: its seconds after the imports, then
# the count of triangles over the meshes (instances counted once).
cat >"$work/orvo_run.py" <<'PY'
import sys, time
import numpy, orvo
start = time.perf_counter()
scene = orvo.load(sys.argv[1])
loaded = time.perf_counter()
triangles = scene.world_triangles()
done = time.perf_counter()
mesh_triangles = sum(len(m.triangles()) for m in scene.meshes)
print(f"{done - start:.4f} {mesh_triangles} {loaded - start:.4f} {done - loaded:.4f} {len(triangles)}")
PY
cat >"$work/pyassimp_run.py" <<'PY'
import ctypes, sys, time
import numpy
from pyassimp import core, postprocess, structs

# The scene record as the installed library lays it out: its name sits
# before the private pointer (see the script's head).
class Scene(ctypes.Structure):
    _fields_ = [f for f in structs.Scene._fields_ if f[0] != "mPrivate"] + [
        ("mName", structs.String), ("mPrivate", ctypes.POINTER(ctypes.c_char))]

structs.Scene = Scene
core._assimp_lib.load.restype = ctypes.POINTER(Scene)
core._assimp_lib.load_mem.restype = ctypes.POINTER(Scene)

start = time.perf_counter()
model = core._assimp_lib.load(sys.argv[1].encode(), postprocess.aiProcess_Triangulate)
if not model:
    sys.exit("pyassimp could not import the file")
scene = core._init(model.contents)
done = time.perf_counter()
if not all(isinstance(m.vertices, numpy.ndarray) and isinstance(m.faces, numpy.ndarray) for m in scene.meshes):
    sys.exit("pyassimp gave no numpy arrays")
mesh_triangles = sum(len(m.faces) for m in scene.meshes)
core.release(scene)
print(f"{done - start:.4f} {mesh_triangles}")
PY

# One run of a Python program: the whole process into `list`, its own
# figures into `list.inside`.
python_run() {
  local list="$1" program="$2"
  timing_run "$work" "$list" - "$venv/bin/python" "$program" "$model"
  tail -n 1 "$work/run.log" >>"$list.inside"
}

programs=(cli orvo)
if [ "${SKIP_PYASSIMP:-0}" != 1 ]; then programs+=(pyassimp); fi
for p in "${programs[@]}"; do : >"$work/$p.txt" && : >"$work/$p.txt.inside"; done
load_before=$(timing_load_average)
for ((r = 0; r < runs; r++)); do
  order=("${programs[@]}")
  if ((r % 2 == 1)); then order=($(printf '%s\n' "${programs[@]}" | tac)); fi
  for p in "${order[@]}"; do
    case "$p" in
      cli) timing_run "$work" "$work/cli.txt" "$work/out.stl" "$build/tessaro" "$model" "$work/out.stl" ;;
      *) python_run "$work/$p.txt" "$work/${p}_run.py" ;;
    esac
  done
  line="run $((r + 1)): cli $(tail -n 1 "$work/cli.txt" | cut -d' ' -f1) s, orvo $(tail -n 1 "$work/orvo.txt.inside" | cut -d' ' -f1) s inside"
  if [ -s "$work/pyassimp.txt.inside" ]; then line+=", pyassimp $(tail -n 1 "$work/pyassimp.txt.inside" | cut -d' ' -f1) s inside"; fi
  echo "$line"
done

# Medians of the ratios of the runs of one round: column `a` of list A over
# column `b` of list B.
paired() { paste -d' ' "$1" "$3" | awk -v a="$2" -v n="$(head -n 1 "$1" | wc -w)" -v b="$4" '{ print $a / $(n + b) }' | timing_median; }

orvo_count=$(cut -d' ' -f2 "$work/orvo.txt.inside" | sort -u)
if [ -s "$work/pyassimp.txt.inside" ]; then
  peer_count=$(cut -d' ' -f2 "$work/pyassimp.txt.inside" | sort -u)
  if [ "$orvo_count" != "$peer_count" ]; then
    echo "compare_python: the meshes' triangles differ: orvo $orvo_count, pyassimp $peer_count" >&2
    exit 1
  fi
fi

echo
echo "median of $runs runs on $(nproc) cores (nproc); load average $load_before before, $(timing_load_average) after"
echo "| program | whole process | peak | inside Python, after the imports |"
echo "|---|---|---|---|"
awk -v w="$(timing_column "$work/cli.txt" 1)" -v p="$(timing_column "$work/cli.txt" 2)" 'BEGIN {
  printf "| tessaro IN OUT.stl | %.3f s | %.0f MB | |\n", w, p / 1024 }'
awk -v w="$(timing_column "$work/orvo.txt" 1)" -v p="$(timing_column "$work/orvo.txt" 2)" \
  -v i="$(timing_column "$work/orvo.txt.inside" 1)" -v l="$(timing_column "$work/orvo.txt.inside" 3)" \
  -v t="$(timing_column "$work/orvo.txt.inside" 4)" 'BEGIN {
  printf "| orvo.load + world_triangles | %.3f s | %.0f MB | %.3f s (load %.3f s, world_triangles %.3f s) |\n", w, p / 1024, i, l, t }'
if [ -s "$work/pyassimp.txt.inside" ]; then
  awk -v w="$(timing_column "$work/pyassimp.txt" 1)" -v p="$(timing_column "$work/pyassimp.txt" 2)" \
    -v i="$(timing_column "$work/pyassimp.txt.inside" 1)" 'BEGIN {
    printf "| pyassimp load into numpy | %.3f s | %.0f MB | %.3f s |\n", w, p / 1024, i }'
fi
echo "triangles: $(tail -n 1 "$work/orvo.txt.inside" | cut -d' ' -f5) placed, $orvo_count in the meshes"
awk -v r="$(paired "$work/orvo.txt.inside" 1 "$work/cli.txt" 1)" -v w="$(paired "$work/orvo.txt" 1 "$work/cli.txt" 1)" 'BEGIN {
  printf "orvo / cli: %.2f inside Python (goal <= 1.2); %.2f as whole processes\n", r, w }'
if [ -s "$work/pyassimp.txt.inside" ]; then
  awk -v r="$(paired "$work/orvo.txt.inside" 1 "$work/pyassimp.txt.inside" 1)" \
    -v w="$(paired "$work/orvo.txt" 1 "$work/pyassimp.txt" 1)" 'BEGIN {
    printf "orvo / pyassimp: %.4f inside Python (goal <= 0.05); %.4f as whole processes\n", r, w }'
fi
