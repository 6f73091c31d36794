"""Builds the Python module with the project's CMake build (see pyproject.toml).

The module is linked with the filter itself, so that it needs no libdepthup
beside it: a pip install into any interpreter or virtual environment is
whole. CMake configures for the interpreter that runs pip; DEPTHUP_JOBS sets
the parallel compile jobs (default: every core, at most 8).
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pybind11
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(depthup VERSION (\S+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("DEPTHUP_JOBS", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        f"-DPython3_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                        "-DDEPTHUP_PYTHON=ON", "-DDEPTHUP_PYTHON_SELF_CONTAINED=ON", "-DBUILD_TESTING=OFF",
                        "-DDEPTHUP_BUILD_BENCH=OFF"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "depthup_python", "-j", jobs], check=True)
        built = next((build / "python").glob("depthup*.so"))
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)
        shutil.copyfile(SOURCE / "python" / "depthup.pyi", target.parent / "depthup.pyi")


# pip's files go to build-pip/ (or $DEPTHUP_PIP_BUILD), apart from a CMake
# build in build/.
pip_build = os.environ.get("DEPTHUP_PIP_BUILD", "build-pip")
Path(pip_build).mkdir(parents=True, exist_ok=True)
setup(version=project_version(), ext_modules=[Extension("depthup", sources=[])], cmdclass={"build_ext": CMakeBuild},
      py_modules=[], packages=[], zip_safe=False,
      options={"build": {"build_base": pip_build}, "egg_info": {"egg_base": pip_build}})
