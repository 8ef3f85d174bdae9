"""Shared pieces of the package's tests: the corpus, the converter program
and an STL reader of the tests' own."""
import os
import shutil
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]


def corpus_dir():
    """The model corpus: ORVO_TEST_CORPUS_DIR, else ../shared/corpus beside the project."""
    env = os.environ.get("ORVO_TEST_CORPUS_DIR")
    return Path(env) if env else ROOT.parent / "shared" / "corpus"


def require_corpus():
    folder = corpus_dir()
    if not folder.is_dir():
        if os.environ.get("ORVO_REQUIRE_CORPUS"):
            pytest.fail(f"the model corpus is missing: {folder}")
        pytest.skip(f"the model corpus is not at {folder} (set ORVO_TEST_CORPUS_DIR)")
    return folder


@pytest.fixture(scope="session")
def tessaro():
    """The converter program the package is compared with: TESSARO_BIN, else tessaro on PATH."""
    program = os.environ.get("TESSARO_BIN") or shutil.which("tessaro")
    if not program:
        pytest.fail("set TESSARO_BIN to the tessaro program built from this tree")
    return program


def run_tessaro(program, *args, cwd=None):
    return subprocess.run([program, *map(str, args)], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL)


def read_stl_triangles(path):
    """T x 3 x 3 float32 corners of a binary STL file, read by the tests themselves."""
    data = Path(path).read_bytes()
    (count,) = struct.unpack_from("<I", data, 80)
    assert len(data) == 84 + 50 * count, f"{path}: {len(data)} bytes for {count} records"
    records = np.frombuffer(data, dtype=np.uint8, offset=84).reshape(count, 50)
    corners = records[:, 12:48].copy().view("<f4").reshape(count, 3, 3)
    return corners
