"""The package sees what the converter writes: the same triangles, bit for
bit, with the same options."""
import os
import random

import numpy as np
import pytest

import orvo
from conftest import read_stl_triangles, require_corpus, run_tessaro

SUFFIXES = (".fbx", ".obj", ".gltf", ".glb")


def corpus_models():
    folder = require_corpus()
    models = sorted(p for p in folder.rglob("*") if p.suffix.lower() in SUFFIXES and p.is_file()
                    and p.stat().st_size < 4 << 20)
    return models


def sample():
    models = corpus_models()
    # ORVO_PYTHON_ALL=1 compares every model; by default a fixed sample.
    if os.environ.get("ORVO_PYTHON_ALL"):
        return models
    return random.Random(7).sample(models, min(40, len(models)))


def compare(tessaro, model, tmp_path, cli_args, load_args):
    out = tmp_path / "out.stl"
    if out.exists():
        out.unlink()
    result = run_tessaro(tessaro, model, out, *cli_args)
    try:
        scene = orvo.load(model, **load_args)
    except orvo.LoadError as e:
        assert result.returncode == 1, f"{model}: the package failed ({e}) where the converter did not"
        return False
    if not out.exists():
        # No triangles to write: the converter writes no file.
        assert len(scene.world_triangles()) == 0, f"{model}: {result.stdout}{result.stderr}"
        return True
    expected = read_stl_triangles(out)
    got = scene.world_triangles()
    assert got.shape == expected.shape, f"{model}: {got.shape} against the STL's {expected.shape}"
    assert got.tobytes() == expected.tobytes(), f"{model}: triangles differ from the STL's"
    return True


def test_world_triangles_equal_the_stl_of_every_sampled_model(tessaro, tmp_path):
    loaded = sum(compare(tessaro, m, tmp_path, [], {}) for m in sample())
    assert loaded > 0


@pytest.mark.parametrize("cli_args, load_args", [
    (["--unit", "mm"], dict(units="mm")),
    (["--keep-axes"], dict(z_up=False)),
    (["--scale", "0.25", "--unit", "in"], dict(scale=0.25, units="in")),
])
def test_options_give_the_converters_numbers(tessaro, tmp_path, cli_args, load_args):
    models = [m for m in corpus_models() if m.suffix.lower() in (".fbx", ".gltf")]
    for model in random.Random(11).sample(models, min(6, len(models))):
        compare(tessaro, model, tmp_path, cli_args, load_args)


def test_convert_writes_what_the_command_line_writes_and_returns_its_report(tessaro, tmp_path):
    from test_load import CUBE_OBJ

    model = tmp_path / "cube.obj"
    model.write_bytes(CUBE_OBJ)
    record = orvo.convert(model, tmp_path / "mine.stl", scale=2.0, units="mm")
    assert record["status"] == "ok" and record["triangles"] == 12 and record["meshes"] == 1
    assert record["bytes_read"] == len(CUBE_OBJ) and record["bytes_written"] == 84 + 12 * 50
    run_tessaro(tessaro, model, tmp_path / "theirs.stl", "--scale", "2", "--unit", "mm")
    assert (tmp_path / "mine.stl").read_bytes() == (tmp_path / "theirs.stl").read_bytes()
    # The converter's globals are put back: a load afterwards is unscaled.
    assert orvo.load(model).world_triangles().max() == 1.0


def test_a_failed_conversion_is_reported_and_keeps_the_earlier_output(tmp_path):
    broken = tmp_path / "broken.obj"
    broken.write_bytes(b"v 0 0 x\nf 1 1 1\n")
    earlier = tmp_path / "out.stl"
    earlier.write_bytes(b"earlier")
    record = orvo.convert(broken, earlier)
    assert record["status"] == "failed" and "Bad number" in record["failure"]
    assert earlier.read_bytes() == b"earlier"
    same = orvo.convert(broken, broken)
    assert same["status"] == "failed" and "overwrite the input" in same["failure"]
    assert broken.read_bytes() == b"v 0 0 x\nf 1 1 1\n"


def posed_models():
    folder = require_corpus()
    rows = (folder / "POSE_EXPECTED.tsv").read_text().splitlines()[1:]
    paths = sorted({folder / r.split("\t")[0] for r in rows if r.split("\t")[1] == "static"})
    return [p for p in paths if p.is_file() and p.stat().st_size < 8 << 20]


@pytest.mark.parametrize("cli_args, load_args", [
    ([], dict(pose="static")),
    (["--undeformed"], dict(pose="undeformed")),
    (["--time", "0.5"], dict(time=0.5)),
    (["--time", "1.25", "--animation", "0"], dict(time=1.25, animation=0)),
])
def test_skinned_and_animated_models_take_the_converters_pose(tessaro, tmp_path, cli_args, load_args):
    models = posed_models()
    assert models, "POSE_EXPECTED.tsv names no model of the corpus"
    for model in models:
        compare(tessaro, model, tmp_path, cli_args, load_args)


def test_an_unknown_animation_is_refused_naming_the_ones_there_are():
    animated = [m for m in posed_models() if m.suffix in (".gltf", ".glb")]
    with pytest.raises(orvo.LoadError, match="Unknown animation"):
        orvo.load(animated[0], animation="no such animation", time=0.5)
