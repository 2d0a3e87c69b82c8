"""Disk images and archives: vs_pntg.open_container and the Pillow plugin's
frames, over the real MFS floppy of ../shared/volumes, HFS volumes made
with hfsutils and zips made with zip."""

import concurrent.futures
import io
import os
import shutil
import subprocess
from pathlib import Path

import pytest
from PIL import Image, ImageSequence, UnidentifiedImageError

import vs_pntg
import vs_pntg.MacPaintImagePlugin as plugin
from conftest import CONVERT, CORPUS, SAMPLE

VOLUMES = Path(os.environ.get("PNTG_VOLUMES", ""))
FLOPPY = VOLUMES / "MCUS Free Software Disk.img.bin"
# Its README: the two documents on it, and the corpus files with the same bytes.
FLOPPY_DOCUMENTS = {
    "Tiger (MCUS #7)": "ciderpress2_tiger.mac",
    "Christmas (MCUS #10)": "ciderpress2_christmas.mac",
}


def pbm_bits(path):
    """pntg-convert's picture of a lone document, as the core's bits."""
    run = subprocess.run([CONVERT, "--format", "pbm", "-o", "-", str(path)], check=True, capture_output=True)
    return run.stdout[-vs_pntg.IMAGE_BYTES :]


def pillow_bits(im):
    """The core's bits of a Pillow "1" image (Pillow's 0 is black)."""
    return bytes(b ^ 0xFF for b in im.tobytes())


@pytest.fixture(scope="module")
def floppy():
    if not FLOPPY.is_file():
        pytest.skip("no %s" % FLOPPY)
    return FLOPPY


@pytest.fixture(scope="module")
def docs(tmp_path_factory):
    """Two different documents: the sample, and the sample with its first
    rows cleared (a picture of its own, still bare MacPaint)."""
    tmp = tmp_path_factory.mktemp("docs")
    first = tmp / "first.mac"
    first.write_bytes(SAMPLE.read_bytes())
    second = tmp / "second.mac"
    data = SAMPLE.read_bytes()
    second.write_bytes(data[:512] + bytes([0xB9, 0x00]) * 20 + data[512:])  # 20 white rows first, then the rest
    return first, second


def hfs(tmp, files, kilobytes=800, label="Pictures"):
    """An HFS volume made by hfsutils: files is [(mac path, source, type)]."""
    for tool in ("hformat", "hmkdir", "hcopy", "hattrib"):
        if shutil.which(tool) is None:
            pytest.skip("no %s (hfsutils)" % tool)
    image = tmp / ("volume-%d.hfs" % kilobytes)
    env = dict(os.environ, HOME=str(tmp))
    run = lambda *a: subprocess.run(a, env=env, check=True, capture_output=True)  # noqa: E731
    with open(image, "wb") as f:
        f.truncate(kilobytes * 1024)
    run("hformat", "-l", label, str(image))
    made = set()
    try:
        for mac_path, source, mac_type in files:
            parts = mac_path.split(":")
            for i in range(1, len(parts)):
                folder = ":" + ":".join(parts[:i])
                if folder not in made:
                    run("hmkdir", folder)
                    made.add(folder)
            run("hcopy", "-r", str(source), ":" + mac_path)
            run("hattrib", "-t", mac_type, "-c", "MPNT", ":" + mac_path)
    finally:
        run("humount")
    return image


def zipped(tmp, files):
    """A zip made by zip: files is [(path inside, source)]."""
    if shutil.which("zip") is None:
        pytest.skip("no zip")
    root = tmp / "tree"
    for inside, source in files:
        (root / inside).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(source, root / inside)
    out = tmp / "pictures.zip"
    subprocess.run(["zip", "-q", "-r", "-X", str(out), "."], cwd=root, check=True)
    return out


# ------------------------------------------------------------- the module


def test_real_floppy(floppy):
    with vs_pntg.open_container(floppy) as c:
        assert (c.kind, c.format) == ("volume", "MacBinary III, DiskCopy 4.2, MFS")
        assert c.volume == "MCUS' Free Software Disk"
        assert (len(c), c.skipped, c.damaged, c.checksum_mismatch) == (2, 17, False, False)
        assert sorted(m.path for m in c) == sorted(FLOPPY_DOCUMENTS)
        for m in c:
            assert m.volume == c.volume
            assert (m.identity.macpaint, m.identity.type, m.identity.creator, m.identity.name) == (
                True,
                "PNTG",
                "MPNT",
                m.path,
            )
            corpus = CORPUS / FLOPPY_DOCUMENTS[m.path]
            if corpus.is_file():
                assert m.decode().bits == pbm_bits(corpus)
        # The JSON lines are the core's: they name the file and the member.
        assert '"documents":2' in c.json()
        assert '"member":"%s"' % c[0].path in c[0].json()


def test_damage_is_flagged_and_what_is_sound_still_read(floppy, tmp_path, docs):
    # A sector of the floppy changed: the DiskCopy checksum fails, the
    # volume is read anyway.
    data = bytearray(floppy.read_bytes())
    data[128 + 84 + 60000] ^= 0xFF
    with vs_pntg.open_container(bytes(data)) as c:
        assert (c.checksum_mismatch, c.damaged, len(c)) == (True, False, 2)
        assert "checksum" in c.notice
    # An HFS volume cut short: what lies within the cut is still found.
    image = hfs(tmp_path, [("Sample", docs[0], "PNTG")], kilobytes=1600)
    with vs_pntg.open_container(image.read_bytes()[: 1 << 20]) as c:
        assert (c.damaged, c.checksum_mismatch, [m.path for m in c]) == (True, False, ["Sample"])
        assert "past the end" in c.notice
        assert c[0].decode().bits == pbm_bits(docs[0])
    with Image.open(io.BytesIO(image.read_bytes()[: 1 << 20])) as im:
        assert im.info["container_notice"] == c.notice


def test_hfs_folders_types_and_names(tmp_path, docs):
    first, second = docs
    text = tmp_path / "notes.txt"
    text.write_text("a note\n" * 30)
    image = hfs(
        tmp_path,
        [
            ("Art:Old:Sample", first, "PNTG"),
            # Copied by another program, the type lost: found by its content.
            ("Art:Before/After", second, "BINA"),
            ("Notes", text, "TEXT"),
        ],
    )
    with vs_pntg.open_container(image) as c:
        assert (c.kind, c.format, c.volume, c.skipped) == ("volume", "HFS", "Pictures", 1)
        found = {m.path: m for m in c}
        # A "/" within a Mac name is shown as ":", as macOS shows it.
        assert set(found) == {"Art/Old/Sample", "Art/Before:After"}
        assert found["Art/Old/Sample"].identity.type == "PNTG"
        assert found["Art/Before:After"].identity.type == "BINA"
        assert found["Art/Old/Sample"].decode().bits == pbm_bits(first)
        assert found["Art/Before:After"].decode().bits == pbm_bits(second)


def test_zip(tmp_path, docs):
    first, second = docs
    text = tmp_path / "readme.txt"
    text.write_text("pictures\n" * 30)
    archive = zipped(tmp_path, [("pics/first.mac", first), ("pics/deeper/second.mac", second), ("readme.txt", text)])
    with vs_pntg.open_container(archive) as c:
        assert (c.kind, c.volume, len(c), c.skipped) == ("archive", None, 2, 1)
        found = {m.path: m for m in c}
        assert set(found) == {"pics/first.mac", "pics/deeper/second.mac"}
        assert all(m.volume is None for m in c)
        assert found["pics/first.mac"].decode().bits == pbm_bits(first)
        assert found["pics/deeper/second.mac"].decode().bits == pbm_bits(second)


def test_sources_past_one_document(tmp_path, docs):
    # A 1.6 MB volume is larger than any document: a path, bytes and a file
    # object all reach the whole of it.
    image = hfs(tmp_path, [("Deep:Down:Sample", docs[0], "PNTG")], kilobytes=1600)
    assert image.stat().st_size > vs_pntg.MAX_INPUT
    data = image.read_bytes()
    for source in (image, str(image), data, io.BytesIO(data), open(image, "rb")):
        with vs_pntg.open_container(source) as c:
            assert [m.path for m in c] == ["Deep/Down/Sample"], source
            assert not c.damaged, c.notice  # cut at 1 MiB, the volume would run past its end
        if hasattr(source, "close"):
            source.close()
    with Image.open(io.BytesIO(data)) as im:
        assert im.info["member"] == "Deep/Down/Sample" and pillow_bits(im) == pbm_bits(docs[0])


def test_what_is_not_a_container(tmp_path, png_file):
    for source in (SAMPLE, png_file, b"", b"plain words\n" * 10):
        with pytest.raises(vs_pntg.NotContainerError) as e:
            vs_pntg.open_container(source)
        assert e.value.status == vs_pntg._lib.E_NOT_CONTAINER and e.value.reason


def test_decode_and_identify_of_a_container_say_what_it_is(tmp_path, docs):
    archive = zipped(tmp_path, [("a.mac", docs[0])])
    identity = vs_pntg.identify(archive)
    assert (identity.macpaint, identity.container) == (False, "archive")
    assert "1 MacPaint document" in identity.reason
    with pytest.raises(vs_pntg.Error, match="1 MacPaint document.*open_container") as e:
        vs_pntg.decode(archive)
    assert e.value.status == vs_pntg._lib.E_CONTAINER


def test_members_of_a_closed_container_do_not_decode(tmp_path, docs):
    c = vs_pntg.open_container(zipped(tmp_path, [("a.mac", docs[0])]))
    member = c[0]
    c.close()
    assert c.closed
    with pytest.raises(ValueError, match="closed"):
        member.decode()


def test_members_decode_at_once_on_threads(tmp_path, docs):
    archive = zipped(tmp_path, [("%d/%s.mac" % (i, d.stem), d) for i in range(8) for d in docs])
    with vs_pntg.open_container(archive) as c:
        want = {m.path: pbm_bits(docs[0] if m.path.endswith("first.mac") else docs[1]) for m in c}
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for m, bits in zip(list(c) * 3, pool.map(lambda m: m.decode().bits, list(c) * 3)):
                assert bits == want[m.path], m.path


# ------------------------------------------------------- Pillow's frames


def test_pillow_frames_of_the_real_floppy(floppy):
    with vs_pntg.open_container(floppy) as c:
        expected = [(m.path, m.decode().bits) for m in c]
    with Image.open(floppy) as im:
        assert (im.format, im.mode, im.size) == ("MACPAINT", "1", (576, 720))
        assert (im.n_frames, im.is_animated, im.tell()) == (2, True, 0)
        for i, (path, bits) in enumerate(expected):
            im.seek(i)
            assert im.tell() == i
            assert im.info["member"] == path and im.info["name"] == path
            assert (im.info["container"], im.info["volume"], im.info["type"]) == (
                "volume",
                "MCUS' Free Software Disk",
                "PNTG",
            )
            assert im.info["container_format"] == "MacBinary III, DiskCopy 4.2, MFS"
            assert pillow_bits(im) == bits
        with pytest.raises(EOFError):
            im.seek(2)
        # Back to the first frame, and through Pillow's own iterator.
        im.seek(0)
        assert pillow_bits(im) == expected[0][1]
        assert [f.info["member"] for f in ImageSequence.Iterator(im)] == [p for p, _ in expected]


def test_pillow_frames_of_a_zip_from_memory_and_saved(tmp_path, docs):
    archive = zipped(tmp_path, [("x/first.mac", docs[0]), ("x/second.mac", docs[1])])
    with Image.open(io.BytesIO(archive.read_bytes())) as im:
        assert im.n_frames == 2 and "volume" not in im.info
        frames = {}
        for i in range(im.n_frames):
            im.seek(i)
            frames[im.info["member"]] = pillow_bits(im)
        assert frames == {"x/first.mac": pbm_bits(docs[0]), "x/second.mac": pbm_bits(docs[1])}
        out = tmp_path / "all.tiff"
        im.save(out, save_all=True)
    with Image.open(out) as back:
        assert back.n_frames == 2


def test_a_single_document_container_is_not_animated(tmp_path, docs):
    with Image.open(zipped(tmp_path, [("a.mac", docs[0])])) as im:
        assert (im.n_frames, im.is_animated) == (1, False)
        assert pillow_bits(im) == pbm_bits(docs[0])


def test_pillow_refuses_a_container_without_a_document(tmp_path):
    text = tmp_path / "notes.txt"
    text.write_text("no pictures here\n" * 20)
    archive = zipped(tmp_path, [("notes.txt", text)])
    with pytest.raises(UnidentifiedImageError):
        Image.open(archive)
    # The plugin itself says why, as Pillow expects of _open.
    with pytest.raises(SyntaxError, match="no MacPaint document"):
        plugin.MacPaintImageFile(str(archive))
