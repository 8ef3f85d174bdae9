"""Loading: sources, the scene's records, views into the scene's memory."""
import base64
import gc
import io
import json
import struct
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import orvo

from conftest import ROOT

# The project's cube of six quads (corners at -1 and 1); OBJ states no unit.
CUBE_OBJ = (ROOT / "tests" / "fixtures" / "cube.obj").read_bytes()


def test_a_path_bytes_and_a_file_object_give_the_same_scene(tmp_path):
    path = tmp_path / "cube.obj"
    path.write_bytes(CUBE_OBJ)
    scenes = [orvo.load(path), orvo.load(str(path)), orvo.load(CUBE_OBJ), orvo.load(bytearray(CUBE_OBJ)),
              orvo.load(io.BytesIO(CUBE_OBJ)), orvo.load(open(path, "rb"))]
    first = scenes[0].world_triangles()
    assert first.shape == (12, 3, 3)
    for scene in scenes[1:]:
        assert np.array_equal(scene.world_triangles(), first)


def test_the_cube_reads_as_polygons_with_offsets_and_triangles():
    scene = orvo.load(CUBE_OBJ, z_up=False)
    (mesh,) = scene.meshes
    assert mesh.vertices.shape == (8, 3) and mesh.vertices.dtype == np.float64
    assert np.array_equal(mesh.vertices[6], [1, 1, 1])
    assert list(mesh.face_offsets) == [0, 4, 8, 12, 16, 20, 24]
    assert list(mesh.face_indices[:4]) == [0, 3, 2, 1]
    tris = mesh.triangles()
    assert tris.shape == (12, 3)
    # Every triangle of a face uses only that face's corners.
    for f in range(6):
        corners = set(mesh.face_indices[mesh.face_offsets[f]:mesh.face_offsets[f + 1]])
        assert set(tris[2 * f]) <= corners and set(tris[2 * f + 1]) <= corners
    assert scene.settings.unit is None
    node = [n for n in scene.nodes if n.mesh is mesh][0]
    assert node.parent is scene.nodes[0] and node in scene.nodes[0].children
    assert node.world.shape == (4, 4)


def test_arrays_are_read_only_views_that_keep_the_scene_alive():
    scene = orvo.load(CUBE_OBJ)
    vertices = scene.meshes[0].vertices
    indices = scene.meshes[0].face_indices
    expected = vertices.copy()
    assert not vertices.flags.writeable and not indices.flags.owndata
    with pytest.raises(ValueError):
        vertices[0, 0] = 5.0
    del scene
    gc.collect()
    # Other loads reuse freed memory; the views must still show the cube.
    for _ in range(20):
        orvo.load(CUBE_OBJ)
    assert np.array_equal(vertices, expected)
    assert list(indices[:4]) == [0, 3, 2, 1]


def test_polygons_first_asked_for_after_the_scene_is_gone_are_still_the_cubes():
    # The polygon arrays are made on first use, from the mesh's own hold
    # on the loaded scene.
    mesh = orvo.load(CUBE_OBJ).meshes[0]
    gc.collect()
    for _ in range(20):
        orvo.load(CUBE_OBJ)
    assert list(mesh.face_indices[:4]) == [0, 3, 2, 1]
    assert list(mesh.face_offsets) == [0, 4, 8, 12, 16, 20, 24]
    assert not mesh.face_offsets.flags.writeable and not mesh.face_indices.flags.writeable


def test_scale_and_units_apply_to_placements_and_triangles():
    plain = orvo.load(CUBE_OBJ).world_triangles()
    scaled = orvo.load(CUBE_OBJ, scale=2.5).world_triangles()
    assert np.array_equal(scaled, (plain.astype(np.float64) * 2.5).astype(np.float32))


@pytest.mark.parametrize("options, reason", [
    (dict(units="furlong"), "unknown unit"),
    (dict(scale=0.0), "scale"),
    (dict(scale=float("nan")), "scale"),
    (dict(threads=-1), "threads"),
])
def test_bad_options_are_refused_before_loading(options, reason):
    with pytest.raises(ValueError, match=reason):
        orvo.load(CUBE_OBJ, **options)


def test_eight_threads_loading_at_once_get_what_one_thread_gets(tmp_path):
    path = tmp_path / "cube.obj"
    path.write_bytes(CUBE_OBJ)
    expected = orvo.load(path).world_triangles()
    start = threading.Barrier(8)

    def work(i):
        start.wait()
        results = [orvo.load(path if i % 2 else CUBE_OBJ, threads=1 + i % 3).world_triangles() for _ in range(25)]
        return all(np.array_equal(r, expected) for r in results)

    with ThreadPoolExecutor(8) as pool:
        assert all(pool.map(work, range(8)))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


@pytest.mark.skipif(not __import__("os").path.exists("/proc/self/statm"), reason="resident size is read from /proc")
def test_ten_thousand_loads_and_frees_leave_memory_flat():
    def round_(n):
        for _ in range(n):
            scene = orvo.load(CUBE_OBJ)
            scene.meshes[0].vertices.sum()
            scene.world_triangles()
            del scene
        gc.collect()

    round_(500)  # allocator pools and caches reach their working size
    before = rss_bytes()
    round_(10_000)
    grown = rss_bytes() - before
    # A leak of even one small record per load would be over 1 MB here.
    assert grown < 1 << 20, f"resident memory grew by {grown} bytes over 10,000 loads"


def grid_obj(n):
    """An n x n grid of quads in the z = 0 plane, corners at whole numbers."""
    lines = [f"v {x} {y} 0" for y in range(n + 1) for x in range(n + 1)]
    for y in range(n):
        for x in range(n):
            a = y * (n + 1) + x + 1
            lines.append(f"f {a} {a + 1} {a + n + 2} {a + n + 1}")
    return ("\n".join(lines) + "\n").encode()


def test_world_triangles_are_the_same_on_any_number_of_threads():
    data = grid_obj(300)  # 180,000 triangles: several chunks of the walk
    # Corners beyond about 170 (2^128 / 2e36) overflow the float range: their triangles
    # are dropped, as the STL writer drops them, leaving gaps to close.
    expected = orvo.load(data, threads=1, scale=2e36).world_triangles()
    assert 0 < len(expected) < 180_000
    for threads in (2, 3, 7, 16):
        assert np.array_equal(orvo.load(data, threads=threads, scale=2e36).world_triangles(), expected)


def test_materials_carry_their_base_colours(tmp_path):
    (tmp_path / "paint.mtl").write_bytes(b"newmtl red\nKd 0.9 0.1 0.05\nnewmtl plain\n")
    obj = b"mtllib paint.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nusemtl red\nf 1 2 3\nusemtl plain\nf 1 2 4\n"
    (tmp_path / "two.obj").write_bytes(obj)
    scene = orvo.load(tmp_path / "two.obj")
    colors = {m.name: m.base_color for m in scene.materials}
    assert colors["red"] == pytest.approx((0.9, 0.1, 0.05))
    assert colors["plain"] is None
    mesh = scene.meshes[0]
    assert [scene.materials[mesh.materials[i]].name for i in mesh.face_materials] == ["red", "plain"]


def test_gltf_materials_carry_their_base_colour_factor(tmp_path):
    positions = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)
    doc = {
        "asset": {"version": "2.0"},
        "buffers": [{"byteLength": 36, "uri": "data:application/octet-stream;base64,"
                     + base64.b64encode(positions).decode()}],
        "bufferViews": [{"buffer": 0, "byteLength": 36}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],
        "materials": [{"name": "rust", "pbrMetallicRoughness": {"baseColorFactor": [0.8, 0.1, 0.05, 1]}},
                      {"name": "plain"}],
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "material": 0},
                                   {"attributes": {"POSITION": 0}, "material": 1}]}],
        "nodes": [{"mesh": 0}],
    }
    (tmp_path / "two.gltf").write_text(json.dumps(doc))
    scene = orvo.load(tmp_path / "two.gltf")
    colors = {m.name: m.base_color for m in scene.materials}
    assert colors["rust"] == pytest.approx((0.8, 0.1, 0.05))
    assert colors["plain"] is None
