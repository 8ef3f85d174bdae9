"""orvo: 3D scenes (FBX of every version, OBJ/MTL, glTF 2.0 and the other
formats the orvo library reads) loaded into numpy arrays.

    import orvo
    scene = orvo.load("robot.fbx", units="mm")
    for mesh in scene.meshes:
        print(mesh.name, mesh.vertices.shape, mesh.triangles().shape)
    triangles = scene.world_triangles()     # T x 3 x 3 float32, as tessaro writes

Arrays are read-only views into the scene's own memory (no copies); each
keeps the scene alive, so a view stays valid after the `Scene` object
itself is gone. Loading runs without the GIL, on the library's worker
threads, so several Python threads can load at once.

A file that cannot be loaded raises `LoadError` (or one of its subclasses,
one per error code) with `code`, `message`, `detail` and `place`; a bad file
never crashes the interpreter or ends the process.
"""

from __future__ import annotations

import os

import numpy as np

from . import _orvo
from ._orvo import LoadError  # noqa: F401  (re-exported)

# The annotations are for type checkers only (they are not evaluated at
# run time): importing typing would cost every process more time than the
# rest of this package's import, numpy's aside.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, BinaryIO, List, Optional, Tuple, Union

    Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, BinaryIO]

__version__ = _orvo.version

# One subclass of LoadError per error code, under its own name
# (`orvo.TruncatedFileError`, `orvo.FileNotFoundLoadError`, ...).
for _name in dir(_orvo):
    _value = getattr(_orvo, _name)
    if isinstance(_value, type) and issubclass(_value, LoadError):
        globals()[_name] = _value
del _name, _value


class Material:
    """A material of the scene: its `name` and `base_color` (red, green,
    blue from 0 to 1: MTL "Kd", FBX "DiffuseColor" times "DiffuseFactor",
    glTF "baseColorFactor"; None when the file gives none). The colour
    tessaro writes into a 3MF file."""

    __slots__ = ("index", "name", "base_color")

    def __init__(self, index: int, record: dict):
        self.index = index
        self.name: str = record["name"]
        self.base_color: Optional[Tuple[float, float, float]] = record["base_color"]

    def __repr__(self) -> str:
        return f"<orvo.Material {self.index} {self.name!r}>"


class Mesh:
    """A polygon mesh in its own (local) coordinates.

    `vertices` (N x 3 float64) are the shared positions; the polygons are
    `face_indices` (vertex indices, face after face) cut by `face_offsets`
    (F + 1 entries): face i is `face_indices[face_offsets[i]:face_offsets[i+1]]`.
    `face_materials` gives each face's index into `materials` (a list of
    scene material indices), or is None. `normals`, `uvs` and `colors` are
    per-corner attributes as `(values, indices)` pairs (one index per entry
    of `face_indices`'s underlying corner list), or None when the file has
    none. `deformed_vertices` is the pose of a skinned or shape-keyed mesh
    as a viewer shows it (`pose="static"`), in world space unless
    `deformed_is_local`; None for other meshes and with `pose="undeformed"`.
    """

    __slots__ = ("_scene", "index", "name", "vertices", "_polygons", "face_materials",
                 "materials", "normals", "uvs", "colors", "deformed_vertices", "deformed_is_local")

    def __init__(self, scene: "_orvo._Scene", index: int, record: dict):
        self._scene = scene
        self.index = index
        self.name: str = record["name"]
        self.vertices: np.ndarray = record["vertices"]
        self._polygons: Optional[Tuple[np.ndarray, np.ndarray]] = None
        self.face_materials: Optional[np.ndarray] = record["face_materials"]
        self.materials: List[int] = record["materials"]
        self.normals: Optional[Tuple[np.ndarray, np.ndarray]] = record["normals"]
        self.uvs: Optional[Tuple[np.ndarray, np.ndarray]] = record["uvs"]
        self.colors: Optional[Tuple[np.ndarray, np.ndarray]] = record["colors"]
        self.deformed_vertices: Optional[np.ndarray] = record["deformed_vertices"]
        self.deformed_is_local: bool = record["deformed_is_local"]

    # The polygon arrays are made at the first use: the offsets take a pass
    # over the faces, which a load for world_triangles alone never needs.
    def _polygon_arrays(self) -> Tuple[np.ndarray, np.ndarray]:
        if self._polygons is None:
            self._polygons = self._scene.mesh_polygons(self.index)
        return self._polygons

    @property
    def face_offsets(self) -> np.ndarray:
        return self._polygon_arrays()[0]

    @property
    def face_indices(self) -> np.ndarray:
        return self._polygon_arrays()[1]

    def triangles(self) -> np.ndarray:
        """T x 3 vertex indices: every polygon split by the library's triangulator."""
        return self._scene.mesh_triangles(self.index)

    def __repr__(self) -> str:
        return f"<orvo.Mesh {self.index} {self.name!r}: {len(self.vertices)} vertices, {len(self.face_offsets) - 1} faces>"


class Node:
    """A node of the hierarchy: `name`, `parent` and `children` (Nodes),
    `world` (4 x 4 float64, node to world, with `scale` applied),
    `mesh_to_world` (the placement of its mesh's vertices) and `mesh`."""

    __slots__ = ("_nodes", "_meshes", "index", "name", "_parent", "_children", "_mesh", "world", "mesh_to_world",
                 "visible")

    def __init__(self, nodes: list, meshes: list, index: int, record: dict):
        self._nodes = nodes
        self._meshes = meshes
        self.index = index
        self.name: str = record["name"]
        self._parent = record["parent"]
        self._children = record["children"]
        self._mesh = record["mesh"]
        self.world: np.ndarray = record["world"]
        self.mesh_to_world: np.ndarray = record["mesh_to_world"]
        self.visible: bool = record["visible"]

    @property
    def parent(self) -> Optional["Node"]:
        return None if self._parent is None else self._nodes[self._parent]

    @property
    def children(self) -> List["Node"]:
        return [self._nodes[i] for i in self._children]

    @property
    def mesh(self) -> Optional[Mesh]:
        return None if self._mesh is None else self._meshes[self._mesh]

    def __repr__(self) -> str:
        return f"<orvo.Node {self.index} {self.name!r}>"


class Settings:
    """What the file says of itself: `unit` (metres per unit after any
    `units` conversion, or None when the file states none), `axes`
    (right, up and front axis of the file, such as ('+x', '+y', '+z')),
    `application` (vendor, name, version), `creator`, `frame_rate`."""

    __slots__ = ("unit", "axes", "application", "creator", "frame_rate", "file_format")

    def __init__(self, record: dict):
        self.unit: Optional[float] = record["unit"]
        self.axes: Tuple[str, str, str] = record["axes"]
        self.application: Tuple[str, str, str] = record["application"]
        self.creator: str = record["creator"]
        self.frame_rate: float = record["frame_rate"]
        self.file_format: int = record["file_format"]

    def __repr__(self) -> str:
        return f"<orvo.Settings unit={self.unit} axes={self.axes}>"


class Scene:
    """A loaded scene. Made by `orvo.load`."""

    def __init__(self, handle: "_orvo._Scene"):
        self._handle = handle
        self.meshes: List[Mesh] = [Mesh(handle, i, handle.mesh(i)) for i in range(handle.mesh_count())]
        self.nodes: List[Node] = []
        self.nodes.extend(Node(self.nodes, self.meshes, i, handle.node(i)) for i in range(handle.node_count()))
        self.materials: List[Material] = [Material(i, handle.material(i)) for i in range(handle.material_count())]
        self.settings = Settings(handle.settings())
        self.warnings: List[str] = handle.warnings()

    @property
    def scale(self) -> float:
        return self._handle.scale

    def world_triangles(self) -> np.ndarray:
        """T x 3 x 3 float32: every triangle of every placed mesh in world
        space, exactly as tessaro writes them to an STL file (same
        triangles, same order, same float values)."""
        return self._handle.world_triangles()

    def to_trimesh(self):
        """The world triangles as one `trimesh.Trimesh` (needs trimesh)."""
        try:
            import trimesh
        except ImportError as e:  # optional dependency
            raise ImportError("Scene.to_trimesh needs the trimesh package: pip install trimesh") from e
        corners = self.world_triangles().reshape(-1, 3).astype(np.float64)
        faces = np.arange(len(corners), dtype=np.int64).reshape(-1, 3)
        return trimesh.Trimesh(vertices=corners, faces=faces, process=True)

    def __repr__(self) -> str:
        return f"<orvo.Scene {len(self.nodes)} nodes, {len(self.meshes)} meshes>"


def load(source: Source, *, units: Optional[str] = None, z_up: bool = True, scale: float = 1.0,
         pose: str = "static", time: Optional[float] = None, animation: Optional[Union[str, int]] = None,
         strict: bool = False, threads: Optional[int] = None) -> Scene:
    """Loads a scene from a path, from bytes, or from a file opened in binary mode.

    units: "mm", "cm", "m" or "in" converts lengths from the unit the file
        states (a file that states none is left as it is); None keeps it.
    z_up: turn the scene into a right-handed Z-up frame, as tessaro does;
        False keeps the file's own axes.
    scale: multiplies world placements and world triangles.
    pose: "static" (skins deformed by their bones, shapes at their stored
        weights, as tessaro writes them) or "undeformed" (the stored
        vertices, as `tessaro --undeformed`).
    time, animation: a moment of an animation, as tessaro's --time and
        --animation: `time` seconds into the animation `animation` (a
        name, or an index; by default the first); past the last key the
        last key's values hold. An unknown name raises LoadError listing
        the names there are.
    strict: fail on damaged mesh data instead of repairing it.
    threads: worker threads in all (None or 0: every core of the process,
        1: the calling thread only).
    """
    options = dict(units=units, z_up=z_up, scale=scale, pose=pose, time=time, animation=animation, strict=strict,
                   threads=threads)
    return Scene(_orvo.load(source, options))


def convert(source: Union[str, "os.PathLike[str]"], output: Union[str, "os.PathLike[str]"], *,
            units: Optional[str] = None, z_up: bool = True, scale: float = 1.0, pose: str = "static",
            time: Optional[float] = None, animation: Optional[Union[str, int]] = None, threads: Optional[int] = None,
            verbose: bool = False) -> dict:
    """Converts a model file as the tessaro command line does (`tessaro SOURCE OUTPUT`
    with the same options) and returns the record its `--report` writes:
    input, output, status ("ok" or "failed"), triangles, meshes, warnings,
    failure, bytes_read, bytes_written, seconds. On failure an earlier
    OUTPUT is left as it was. With `verbose` the converter's console lines
    are printed."""
    options = dict(units=units, z_up=z_up, scale=scale, pose=pose, time=time, animation=animation, threads=threads,
                   verbose=verbose)
    return _orvo.convert(os.fspath(source), os.fspath(output), options)


__all__ = ["convert", "load", "Scene", "Node", "Mesh", "Material", "Settings", "LoadError"]
