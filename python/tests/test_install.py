"""cmake --install: the package in a prefix, moved after installing, imported
by a fresh interpreter that sees nothing of the build tree."""

import hashlib
import json
import os
import shutil
import subprocess
import sys

import pytest

from conftest import CONVERT, SAMPLE

BUILD = os.environ["PNTG_BUILD_DIR"]
PYTHON_DIR = os.environ["PNTG_PYTHON_DIR"]
CMAKE = os.environ.get("PNTG_CMAKE", "cmake")

# Run by the fresh interpreter: what it loaded, and what it read.
PROBE = r"""
import hashlib, io, json, sys, zipfile
import vs_pntg
import vs_pntg.MacPaintImagePlugin
from PIL import Image, UnidentifiedImageError

sample = sys.argv[1]
info = vs_pntg.filter_info()
doc = vs_pntg.decode(sample)
with Image.open(sample) as im:
    picture = (im.format, im.mode, im.size, hashlib.sha256(im.tobytes()).hexdigest())
try:
    Image.open(io.BytesIO(b"Shopping list\n" * 50))
    foreign = "opened"
except UnidentifiedImageError:
    foreign = "unidentified"
# The container calls of the installed core: a zip of the sample, made here.
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sample, "pictures/sample.mac")
with vs_pntg.open_container(archive.getvalue()) as c:
    member = [(m.path, hashlib.sha256(m.decode().bits).hexdigest()) for m in c]
print(json.dumps({
    "package": vs_pntg.__file__,
    "core": info["core"],
    "filter": info["path"],
    "bits": hashlib.sha256(doc.bits).hexdigest(),
    "picture": picture,
    "foreign": foreign,
    "member": member,
}))
"""


def fresh_env(site):
    """The environment without the build tree: only the installed package."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "PNTG_", "LD_LIBRARY_PATH"))}
    env["PYTHONPATH"] = site
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    """The build installed into one prefix, then moved to another."""
    if os.path.isabs(PYTHON_DIR):
        pytest.skip("the package is installed at the absolute %s" % PYTHON_DIR)
    work = tmp_path_factory.mktemp("install")
    run = subprocess.run([CMAKE, "--install", BUILD, "--prefix", str(work / "first")], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    shutil.move(str(work / "first"), str(work / "moved"))
    return work / "moved"


def probe(prefix, cwd):
    site = str(prefix / PYTHON_DIR)
    run = subprocess.run(
        [sys.executable, "-c", PROBE, str(SAMPLE)], cwd=cwd, env=fresh_env(site), capture_output=True, text=True
    )
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_fresh_interpreter_imports_the_installed_package(prefix, tmp_path):
    out = probe(prefix, tmp_path)
    root = os.path.realpath(prefix) + os.sep
    for key in ("package", "core", "filter"):
        assert os.path.realpath(out[key]).startswith(root), "%s from %s, not the prefix" % (key, out[key])
    assert os.path.realpath(out["package"]) == os.path.realpath(prefix / PYTHON_DIR / "vs_pntg" / "__init__.py")
    assert os.path.dirname(os.path.realpath(out["filter"])) == os.path.dirname(os.path.realpath(out["core"]))

    # The same picture as pntg-convert's.
    pbm = subprocess.run([CONVERT, "--format", "pbm", "-o", "-", str(SAMPLE)], check=True, capture_output=True)
    bits = pbm.stdout[-51840:]
    assert out["bits"] == hashlib.sha256(bits).hexdigest()
    # Pillow's mode "1" bytes are the same rows with white set: invert them.
    inverted = bytes(b ^ 0xFF for b in bits)
    assert out["picture"] == ["MACPAINT", "1", [576, 720], hashlib.sha256(inverted).hexdigest()]
    assert out["foreign"] == "unidentified"
    assert out["member"] == [["pictures/sample.mac", out["bits"]]]


def test_installed_package_without_its_core_says_why(prefix, tmp_path):
    # A copy of the package alone, away from the libraries it was installed with.
    alone = tmp_path / "site"
    shutil.copytree(prefix / PYTHON_DIR, alone)
    env = fresh_env(str(alone))
    load = subprocess.run([sys.executable, "-c", "import ctypes; ctypes.CDLL('libpntg_host.so.1')"], env=env)
    if load.returncode == 0:
        pytest.skip("a host core is installed on the loader's search path")
    run = subprocess.run(
        [sys.executable, "-c", "import vs_pntg"], cwd=tmp_path, env=env, capture_output=True, text=True
    )
    assert run.returncode != 0
    assert "cannot load the host core libpntg_host.so.1" in run.stderr


def test_default_place_is_on_debians_path():
    # Installed under /usr, the package needs no PYTHONPATH.
    if PYTHON_DIR != "lib/python3/dist-packages":
        pytest.skip("PNTG_PYTHON_DIR is %s" % PYTHON_DIR)
    run = subprocess.run(
        [sys.executable, "-c", "import sys; print('\\n'.join(sys.path))"],
        env=fresh_env(""),
        capture_output=True,
        text=True,
        check=True,
    )
    assert "/usr/lib/python3/dist-packages" in run.stdout.splitlines()
