"""Shared fixtures: the corpus, the sample, pntg-convert's PBM of a document,
and a few small files built here.

The build registers these tests with PNTG_CONVERT, PNTG_CORPUS, PNTG_SAMPLE,
PNTG_BUILD_DIR and PNTG_PYTHON_DIR in the environment and the build tree's
package on PYTHONPATH."""

import os
import subprocess
from pathlib import Path

import pytest
from PIL import Image

CORPUS = Path(os.environ.get("PNTG_CORPUS", ""))
SAMPLE = Path(os.environ["PNTG_SAMPLE"])
CONVERT = os.environ["PNTG_CONVERT"]


def corpus_documents():
    """The corpus's documents, or one skipped case when it is absent."""
    if not CORPUS.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason="no corpus at %s" % CORPUS), id="no-corpus")]
    docs = sorted(p for p in CORPUS.iterdir() if p.suffix == ".mac")
    return [pytest.param(p, id=p.name) for p in docs]


def all_documents():
    """The committed sample, then the corpus."""
    return [pytest.param(SAMPLE, id="sample")] + corpus_documents()


@pytest.fixture(scope="session")
def reference(tmp_path_factory):
    """reference(path) -> pntg-convert's PBM of the document, as Pillow reads it."""
    out_dir = tmp_path_factory.mktemp("pbm")
    cache = {}

    def convert(path):
        path = Path(path)
        if path not in cache:
            out = out_dir / ("%d.pbm" % len(cache))
            subprocess.run([CONVERT, str(path), "-o", str(out)], check=True, capture_output=True)
            with Image.open(out) as im:
                im.load()
                cache[path] = im.copy()
        return cache[path]

    return convert


@pytest.fixture(scope="session")
def png_file(tmp_path_factory):
    """A small PNG made by Pillow: a picture that is not MacPaint."""
    path = tmp_path_factory.mktemp("png") / "picture.png"
    Image.new("1", (576, 720), 1).save(path)
    return path


@pytest.fixture(scope="session")
def text_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("text") / "notes.txt"
    path.write_text("Shopping list\n- eggs\n- flour\n" * 40)
    return path


@pytest.fixture
def corpus_file():
    """corpus_file(name) -> the corpus document's path; skips when it is absent."""

    def find(name):
        path = CORPUS / name
        if not path.is_file():
            pytest.skip("no %s in the corpus at %s" % (name, CORPUS))
        return path

    return find


@pytest.fixture(scope="session")
def cross_rows(tmp_path_factory):
    """(path, picture): a bare data fork whose literal packets of 128 bytes
    run across row ends, and the 720 rows it holds."""
    import random

    rng = random.Random(5)
    picture = bytes(rng.choice((0x00, 0x00, 0xFF, 0x55, 0x81)) for _ in range(720 * 72))
    body = b"".join(bytes([127]) + picture[i : i + 128] for i in range(0, len(picture), 128))
    path = tmp_path_factory.mktemp("cross") / "cross.mac"
    path.write_bytes(bytes(512) + body)
    return path, picture
