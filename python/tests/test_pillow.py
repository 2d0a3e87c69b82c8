"""The Pillow plugin: Image.open of MacPaint documents as Pillow's own
readers behave."""

import concurrent.futures
import io
import re
import shutil
import struct
import subprocess

import pytest
from PIL import Image, ImageChops, ImageFile, UnidentifiedImageError, features

import vs_pntg
import vs_pntg.MacPaintImagePlugin as plugin
from conftest import CONVERT, SAMPLE, all_documents


def same_pixels(a, b):
    assert a.mode == b.mode == "1" and a.size == b.size == (576, 720)
    return ImageChops.difference(a, b).getbbox() is None


@pytest.mark.parametrize("path", all_documents())
def test_document_equals_pntg_convert(path, reference):
    with Image.open(path) as im:
        assert (im.format, im.mode, im.size) == ("MACPAINT", "1", (576, 720))
        assert same_pixels(im, reference(path))


@pytest.mark.parametrize(
    "opener",
    [
        pytest.param(lambda p: p, id="pathlib"),
        pytest.param(lambda p: str(p), id="str"),
        pytest.param(lambda p: open(p, "rb"), id="open-file"),
        pytest.param(lambda p: io.BytesIO(p.read_bytes()), id="bytesio"),
        pytest.param(lambda p: io.BufferedReader(io.BytesIO(p.read_bytes()), 7), id="short-reads"),
    ],
)
def test_sources(opener, reference):
    source = opener(SAMPLE)
    with Image.open(source) as im:
        assert im.format == "MACPAINT"
        assert same_pixels(im, reference(SAMPLE))
    if hasattr(source, "close"):
        assert not source.closed, "a file object given by the caller stays open"
        source.close()


def test_file_object_read_from_its_start(reference):
    # Image.open reads a file object from its beginning, wherever it stands.
    f = io.BytesIO(SAMPLE.read_bytes())
    f.seek(300)
    with Image.open(f) as im:
        assert same_pixels(im, reference(SAMPLE))


def test_load_is_lazy_and_closes_its_file():
    im = Image.open(SAMPLE)
    assert im.tile and im.fp is not None and not im.fp.closed
    fp = im.fp
    px = im.load()
    assert im.tile == [] and im.fp is None and fp.closed
    assert px[0, 0] in (0, 255)
    assert im.load() is not None  # a second load is a no-op
    im.close()


def test_context_manager_and_close_release_the_file():
    with Image.open(SAMPLE) as im:
        fp = im.fp
    assert fp.closed
    im = Image.open(SAMPLE)
    fp = im.fp
    im.close()
    assert fp.closed


def test_registration():
    for ext in (".mac", ".pntg", ".pnt", ".macp"):
        assert Image.registered_extensions()[ext] == "MACPAINT"
    # A name PICT pictures go by too: weighed by identification, claimed by no host.
    assert Image.registered_extensions().get(".pic") != "MACPAINT"
    assert "MACPAINT" in Image.OPEN
    assert Image.MIME["MACPAINT"] == plugin.MIME


def test_info_holds_the_macbinary_header(corpus_file):
    with Image.open(corpus_file("twelvemonkeys_porsches.mac")) as im:
        info = dict(im.info)
    assert (info["container"], info["name"], info["type"], info["creator"], info["version"]) == (
        "macbinary1",
        "Porsches",
        "PNTG",
        "MPNT",
        3,
    )
    assert info["created"].year == 1986 and info["modified"] > info["created"]
    assert (info["trailing_bytes"], info["first_uncovered_row"], info["realigned_rows"]) == (77, 0, 0)


def test_info_holds_identification():
    with Image.open(SAMPLE) as im:
        info = dict(im.info)
    assert info["container"] in ("raw", "raw+appledouble")
    assert info["fork_length"] == SAMPLE.stat().st_size
    for key in ("realigned_rows", "first_uncovered_row", "trailing_bytes", "score", "reason"):
        assert key in info


def test_verify():
    with Image.open(SAMPLE) as im:
        im.verify()
        assert im.fp is None
        with pytest.raises(OSError, match="verify"):
            im.load()


@pytest.mark.parametrize("ext", [".png", ".tif", ".bmp", ".pbm", ".gif"])
def test_saves_through_pillows_writers(ext, tmp_path, corpus_file, reference):
    # info carries dates and texts of its own: no writer may trip on them.
    path = corpus_file("twelvemonkeys_porsches.mac")
    with Image.open(path) as im:
        im.save(tmp_path / ("out" + ext))
    with Image.open(tmp_path / ("out" + ext)) as back:
        assert same_pixels(back.convert("1"), reference(path))


def test_info_reports_rows_re_cut(cross_rows):
    path, picture = cross_rows
    with Image.open(path) as im:
        assert im.info["realigned_rows"] > 0
        im.load()
        assert im.info["realigned_rows"] == vs_pntg.decode(path).identity.realigned_rows
        assert im.tobytes() == bytes(b ^ 0xFF for b in picture)  # Pillow's "1": a set bit white


# --------------------------------------------------------------- truncated


def convert_warning(path, tmp_path):
    """pntg-convert's first uncovered row for a document (0 when none)."""
    run = subprocess.run([CONVERT, str(path), "-o", str(tmp_path / "t.pbm")], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    m = re.search(r"row (\d+) of 720 is the first", run.stderr)
    return int(m.group(1)) if m else 0


@pytest.fixture
def load_truncated():
    saved = ImageFile.LOAD_TRUNCATED_IMAGES
    ImageFile.LOAD_TRUNCATED_IMAGES = True
    yield
    ImageFile.LOAD_TRUNCATED_IMAGES = saved


# Cuts: inside the first rows, in the middle, and just short of the end.
CUTS = [pytest.param(n, id="cut%d" % n) for n in (560, 5000, -40)]


@pytest.mark.parametrize("cut", CUTS)
def test_truncated_raises_as_pillow_does(cut, tmp_path):
    data = SAMPLE.read_bytes()[:cut]
    path = tmp_path / "short.mac"
    path.write_bytes(data)
    with Image.open(path) as im:
        opened = im.info["first_uncovered_row"]
        with pytest.raises(OSError, match="truncated"):
            im.load()
        # The report is there from the start, and after the picture was refused ...
        first = im.info["first_uncovered_row"]
        assert first == opened == convert_warning(path, tmp_path) and 1 <= first <= 720
        # ... and the next load fails the same way, as Pillow's readers do.
        with pytest.raises(OSError, match="truncated"):
            im.load()
    with Image.open(path) as im:
        with pytest.raises(SyntaxError, match="truncated"):
            im.verify()


@pytest.mark.parametrize("cut", CUTS)
def test_truncated_loads_with_load_truncated_images(cut, tmp_path, reference, load_truncated):
    path = tmp_path / "short.mac"
    path.write_bytes(SAMPLE.read_bytes()[:cut])
    with Image.open(path) as im:
        im.load()
        first = im.info["first_uncovered_row"]
        assert first == convert_warning(path, tmp_path) and first > 0
        assert same_pixels(im, reference(path))
        # The rows the data cover are those of the whole document.
        covered = (0, 0, 576, first - 1)
        assert im.crop(covered).tobytes() == reference(SAMPLE).crop(covered).tobytes()


# ----------------------------------------------------------- not MacPaint


def single(magic, entry_id, length, body):
    return struct.pack(">II16sH", magic, 0x00020000, b"", 1) + struct.pack(">III", entry_id, 38, length) + body


# Files Image.open must refuse: none is a MacPaint picture.
FOREIGN = [
    pytest.param(b"", id="empty"),
    pytest.param(b"Shopping list\n- eggs\n- flour\n" * 40, id="text"),
    pytest.param(bytes(2000), id="zeros"),
    pytest.param(bytes(1 << 20) + SAMPLE.read_bytes(), id="too-large"),
    pytest.param(single(0x00051607, 9, 32, b"PNTGMPNT" + bytes(24)), id="appledouble-sidecar"),
    pytest.param(single(0x00051600, 1, 1 << 31, SAMPLE.read_bytes()), id="applesingle-fork-past-end"),
]


@pytest.mark.parametrize("data", FOREIGN)
def test_not_macpaint_is_unidentified(data, tmp_path):
    path = tmp_path / "picture.mac"  # the extension is no reason to take it
    path.write_bytes(data)
    for source in (path, io.BytesIO(data)):
        with pytest.raises(UnidentifiedImageError):
            Image.open(source)
    with pytest.raises(UnidentifiedImageError):
        Image.open(io.BytesIO(data), formats=["MACPAINT"])


def pillow_formats():
    """Formats Pillow both writes and reads, with an image each can hold."""
    formats = ["BMP", "GIF", "PNG", "JPEG", "PPM", "TIFF", "TGA", "PCX", "SGI", "XBM", "MSP", "IM", "ICO", "DDS"]
    if features.check("webp"):
        formats.append("WEBP")
    return formats


@pytest.mark.parametrize("size", [(576, 720), (32, 20)], ids=["macpaint-size", "small"])
@pytest.mark.parametrize("fmt", pillow_formats())
def test_other_formats_still_open_as_themselves(fmt, size):
    # None of Pillow's own formats is taken by this reader.
    mode = {"XBM": "1", "MSP": "1", "DDS": "RGB"}.get(fmt, "L")
    im = Image.linear_gradient("L").resize(size).convert(mode)
    f = io.BytesIO()
    im.save(f, fmt)
    f.seek(0)
    with Image.open(f) as back:
        assert back.format == fmt


# ------------------------------------------------------------ accept()


def made_by_peers(tmp):
    """{name: bytes} of files that hold the sample, written by Debian's own
    tools where they are installed: what accept() must take."""
    made = {}
    doc = tmp / "sample.mac"
    doc.write_bytes(SAMPLE.read_bytes())
    runs = {
        "zip": (["zip", "-q", "-X", "out.zip", "sample.mac"], "out.zip"),
        "tar": (["tar", "-cf", "out.tar", "sample.mac"], "out.tar"),
        "tar.gz": (["tar", "-czf", "out.tgz", "sample.mac"], "out.tgz"),
        "binhex (macutils)": (["binhex", "sample.mac"], None),
        "hfs (hformat)": (["sh", "-c", "dd if=/dev/zero of=out.hfs bs=1k count=800 2>/dev/null && "
                           "HOME=. hformat -l Disk out.hfs >/dev/null && HOME=. humount >/dev/null"], "out.hfs"),
    }
    for name, (command, out) in runs.items():
        if shutil.which(command[0]) is None or (name.startswith("hfs") and shutil.which("hformat") is None):
            continue
        run = subprocess.run(command, cwd=tmp, capture_output=True)
        if run.returncode == 0:
            made[name] = (tmp / out).read_bytes() if out else run.stdout
    return made


def test_accept_takes_what_can_hold_a_document(tmp_path):
    data = SAMPLE.read_bytes()
    starts = {
        "bare, version 2": data,
        "bare, version 0": bytes(512) + data[512:],
        "macbinary": b"\0\x08Porsches" + bytes(6),
        "macbinary, a UTF-16 name": b"\0\x3fC\0:\0\\\0U\0s\0e\0r\0",  # as a real one has it
        "applesingle": single(0x00051600, 1, len(data), data),
        "appledouble": single(0x00051607, 1, len(data), data),
        "binhex": b"(This file must be converted with BinHex 4.0)\r\n:",
        "binhex after a blank line": b"\r\n(This file must be converted with BinHex 4.0)\r\n:",
        "diskcopy 4.2": bytes([17]) + b"MacPaint Pictures" + bytes(46) + bytes(20),
        "raw volume, bootable": b"LK\x60\x00\x00\x86" + bytes(10),
        "partition map": b"ER\x02\x00" + bytes(12),
        "zip": b"PK\x03\x04\x14\x00" + bytes(10),
        **made_by_peers(tmp_path),
    }
    for name, start in starts.items():
        assert plugin._accept(start[:16]), name


def test_accept_refuses_what_cannot(tmp_path):
    refused = {
        "text": b"Shopping list\n- eggs\n",
        "xbm": b"#define im_width 32\n",
        "xpm": b"/* XPM */\nstatic char",
        "eps": b"%!PS-Adobe-3.0 EPSF-3.0\n",
        "bare, version 16": b"\0\0\0\x10" + bytes(12),
        "one byte": b"\0",
    }
    for fmt, mode in (("TGA", "L"), ("TGA", "RGB"), ("BMP", "L"), ("WEBP", "RGB"), ("PCX", "L")):
        if fmt == "WEBP" and not features.check("webp"):
            continue
        f = io.BytesIO()
        Image.linear_gradient("L").convert(mode).save(f, fmt)
        refused["%s %s" % (fmt, mode)] = f.getvalue()
    for name, start in refused.items():
        assert not plugin._accept(start[:16]), name


# ---------------------------------------------------------------- threads


def test_documents_open_at_once_on_threads(reference):
    paths = [p.values[0] for p in all_documents() if p.values[0] is not None]
    expected = {p: reference(p).tobytes() for p in paths}

    def load(path):
        with Image.open(path) as im:
            return path, im.tobytes()

    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for path, data in pool.map(load, paths * 6):
            assert data == expected[path], path.name
