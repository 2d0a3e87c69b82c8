"""One verdict for the same bytes under the same name, whichever host reads
them: pntg-convert, vs_pntg and the Pillow plugin, over the documents of
borderline.py that the name alone takes over the threshold (the desktop's
loader test reads the same table)."""

import io
import subprocess

import pytest
from PIL import Image, UnidentifiedImageError

import borderline
import vs_pntg
import vs_pntg.MacPaintImagePlugin  # noqa: F401  (registers the plugin)
from conftest import CONVERT


@pytest.fixture(scope="module")
def table(tmp_path_factory):
    return borderline.files(str(tmp_path_factory.mktemp("borderline")))


def cases():
    params = []
    for i, (ident, what, _, bare, named) in enumerate(borderline.CASES):
        for j, (ext, verdict) in enumerate(((borderline.NAMED, named), (borderline.UNNAMED, bare))):
            params.append(pytest.param(2 * i + j, verdict, id="%s%s" % (ident, ext)))
    return params


def cli_bits(path, tmp_path):
    """(exit status of --identify, the PBM's bits or None)."""
    identified = subprocess.run([CONVERT, "--identify", path], capture_output=True).returncode
    out = tmp_path / "out.pbm"
    done = subprocess.run([CONVERT, path, "-o", str(out)], capture_output=True)
    return identified, out.read_bytes()[-vs_pntg.IMAGE_BYTES :] if done.returncode == 0 else None


@pytest.mark.parametrize("index, verdict", cases())
def test_every_host_agrees_by_path(table, index, verdict, tmp_path):
    path, _, expected = table[index]
    assert expected == verdict
    identified, cli = cli_bits(path, tmp_path)
    assert (identified == 0) == verdict, "pntg-convert --identify"
    assert (cli is not None) == verdict, "pntg-convert"

    assert vs_pntg.identify(path).macpaint == verdict
    if verdict:
        assert vs_pntg.decode(path).bits == cli
        with Image.open(path) as im:
            assert im.format == "MACPAINT"
            # Pillow's "1" is 0 for black; the core's bits are 1 for black.
            assert bytes(b ^ 0xFF for b in im.tobytes()) == cli
        with open(path, "rb") as f:  # a file object brings its name with it
            assert vs_pntg.decode(f).bits == cli
    else:
        with pytest.raises(vs_pntg.NotMacPaintError):
            vs_pntg.decode(path)
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)


@pytest.mark.parametrize("ident, bare", [pytest.param(c[0], c[3], id=c[0]) for c in borderline.CASES])
def test_bytes_without_a_name_get_the_bare_verdict(ident, bare):
    data = dict((c[0], c[2]) for c in borderline.CASES)[ident]
    assert vs_pntg.identify(data).macpaint == bare
    if bare:
        vs_pntg.decode(data)
        with Image.open(io.BytesIO(data)) as im:
            im.load()
    else:
        with pytest.raises(vs_pntg.NotMacPaintError):
            vs_pntg.decode(data)
        with pytest.raises(UnidentifiedImageError):
            Image.open(io.BytesIO(data))
