# Builds the compiled module through the project's own CMake build (the
# library is the same code the converter uses), then lets setuptools
# package it beside the pure-Python layer.
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "orvo" / "orvo.h").is_file():
            raise RuntimeError(f"the orvo sources are expected in {ROOT}")
        build_dir = ROOT / "build" / f"python-{sys.version_info[0]}.{sys.version_info[1]}"
        out_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 2)
        subprocess.check_call([
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release", "-DORVO_BUILD_TESTS=OFF", "-DORVO_BUILD_PYTHON=ON",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out_dir}",
        ])
        subprocess.check_call(["cmake", "--build", str(build_dir), "--target", "_orvo", "-j", jobs])


setup(ext_modules=[CMakeExtension("orvo._orvo")], cmdclass={"build_ext": CMakeBuild})
