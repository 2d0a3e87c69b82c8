"""The wheel's build step: the host core and the filter, built with CMake.

pyproject.toml says what the distribution is; this file adds what setuptools
cannot do alone.  build_py copies python/vs_pntg as usual, then configures
the CMake project in setuptools' build folder, builds only the two libraries
the package loads, and puts them inside the package (libpntg_host.so.1 and
libvs_pntg.so.1) with a _where.py that says so, and the _project.py the
configuration wrote (the version and the file-name extensions).  _lib.py
loads the core from there, and the core loads the filter from beside
itself, so the installed wheel needs nothing outside it but the C and C++
runtimes and libarchive.

The version is project()'s in CMakeLists.txt, the one place it is set.
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))
LIBRARIES = ("libpntg_host.so.1", "libvs_pntg.so.1")


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(vs_pntg VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", f.read(), re.M)
    if not found:
        raise SystemExit("setup.py: CMakeLists.txt has no project(vs_pntg VERSION x.y.z)")
    return found.group(1)


class BuildWithLibraries(build_py):
    """build_py, then the C libraries built and placed inside the package."""

    def run(self):
        super().run()
        if self.dry_run:
            return
        build = os.path.abspath(os.path.join(self.get_finalized_command("build").build_temp, "cmake"))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        configure = [
            "cmake", "-S", ROOT, "-B", build,
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPNTG_BUILD_TESTS=OFF",
            # The package's folder is configured for this interpreter: it
            # writes _project.py.
            "-DPNTG_PYTHON=" + sys.executable,
            # Only the two libraries are built: Qt is not looked for.
            "-DCMAKE_DISABLE_FIND_PACKAGE_Qt5=ON",
            "-DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON",
            # The libraries find each other by place, not by a path written
            # into them.
            "-DCMAKE_SKIP_BUILD_RPATH=ON",
        ]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", jobs, "--target", "pntg_host", "vs_pntg"], check=True)
        package = os.path.join(self.build_lib, "vs_pntg")
        for name in LIBRARIES:
            target = os.path.join(package, name)
            if os.path.lexists(target):
                os.remove(target)
            shutil.copyfile(os.path.join(build, name), target)  # the file, not the link
            os.chmod(target, 0o755)
        shutil.copyfile(os.path.join(build, "python", "vs_pntg", "_project.py"), os.path.join(package, "_project.py"))
        with open(os.path.join(ROOT, "python", "where.py.in"), encoding="utf-8") as f:
            where = f.read().replace("@PNTG_PY_LIBDIR@", ".")
        with open(os.path.join(package, "_where.py"), "w", encoding="utf-8") as f:
            f.write(where)


class LibrariesInside(Distribution):
    """The package carries compiled libraries: it installs as a platform's
    (platlib), not as pure Python."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """A wheel for this platform and any Python 3: the modules are pure
    Python over ctypes, but the libraries beside them are built for this
    machine.  The platform is linux_x86_64 (or this machine's), not
    manylinux: the host core links the system's libarchive, which no
    manylinux policy provides."""

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


# setuptools' own files go under build/, beside the project's build trees,
# and none into the source tree.
BUILD_BASE = os.path.join(ROOT, "build", "wheel")
os.makedirs(BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    distclass=LibrariesInside,
    cmdclass={"build_py": BuildWithLibraries, "bdist_wheel": PlatformWheel},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
