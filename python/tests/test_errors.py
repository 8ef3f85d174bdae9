"""Failures: a LoadError with the library's own message, never a crash."""
import pytest

import orvo
from conftest import run_tessaro


def test_each_failure_is_a_load_error_of_its_code(tmp_path):
    cases = [
        (b"", orvo.EmptyFileError, 3),
        (b"this is no model", orvo.UnrecognizedFormatError, 11),
    ]
    for data, cls, code in cases:
        with pytest.raises(cls) as info:
            orvo.load(data)
        assert isinstance(info.value, orvo.LoadError)
        assert info.value.code == code
        assert info.value.message
    with pytest.raises(orvo.FileNotFoundLoadError) as info:
        orvo.load(tmp_path / "missing.fbx")
    assert info.value.detail.endswith("missing.fbx") and info.value.place == info.value.detail


# Damaged files, each a different failure of a different reader.
DAMAGED = {
    "cut.fbx": b"Kaydara FBX Binary  \x00\x1a\x00\xe8\x1c\x00\x00\x10\x00\x00\x00",
    "number.obj": b"v 0 0 0\nv 1 0 x\nf 1 2 1\n",
    "cut.glb": b"glTF\x02\x00\x00\x00\x40\x00\x00\x00\x20\x00\x00\x00JSON{\"asset\":{\"version\":\"2.0\"}",
}


@pytest.mark.parametrize("name", sorted(DAMAGED))
def test_damaged_files_carry_the_message_the_converter_prints(tmp_path, tessaro, name):
    path = tmp_path / name
    path.write_bytes(DAMAGED[name])
    with pytest.raises(orvo.LoadError) as info:
        orvo.load(path)
    result = run_tessaro(tessaro, path.name, "out.stl", cwd=tmp_path)
    assert result.returncode == 1
    # The converter prints the library's error text under "failed to parse:".
    printed = result.stderr.split("failed to parse:\n", 1)[1].strip()
    assert str(info.value).strip() == printed
