"""The vs_pntg module: identify() and decode() over paths, bytes and file
objects, checked against pntg-convert, a separate program on the same core."""

import concurrent.futures
import io
import json
import os
import re
import shutil
import struct
import subprocess

import pytest

import vs_pntg
from conftest import CONVERT, SAMPLE, all_documents


def convert_pbm(path, *options):
    """pntg-convert's picture of a document: the 720 rows of a raw PBM, which
    packs pixels as MacPaint does (the first in the high bit, a set bit black)."""
    run = subprocess.run([CONVERT, *options, "--format", "pbm", "-o", "-", str(path)], check=True, capture_output=True)
    head = b"P4\n576 720\n"
    assert run.stdout.startswith(head), run.stdout[:20]
    bits = run.stdout[len(head) :]
    assert len(bits) == vs_pntg.IMAGE_BYTES
    return bits


def convert_message(path, tmp_path):
    """The line pntg-convert prints for a file it does not convert, without
    its "pntg-convert: PATH: " in front."""
    run = subprocess.run([CONVERT, str(path), "-o", str(tmp_path / "out.pbm")], capture_output=True, text=True)
    prefix = "pntg-convert: %s: " % path
    assert run.returncode == 1 and run.stderr.startswith(prefix) and run.stderr.count("\n") == 1, run.stderr
    return run.stderr[len(prefix) : -1]


def convert_identity(path):
    """pntg-convert's identification of a file, as its JSON line."""
    run = subprocess.run([CONVERT, "--identify", "--json", str(path)], capture_output=True, text=True)
    assert run.returncode in (0, 1), run.stderr
    return json.loads(run.stdout)


def as_json_date(moment):
    if moment is None:
        return None
    text = moment.isoformat()
    return text[: -len("+00:00")] + "Z" if text.endswith("+00:00") else text


def python_fields(identity):
    """The Identity in the JSON line's terms."""
    return {
        "macpaint": identity.macpaint,
        "container": identity.container,
        "score": identity.score,
        "reason": identity.reason,
        "name": identity.name,
        "type": identity.type,
        "creator": identity.creator,
        "created": as_json_date(identity.created),
        "modified": as_json_date(identity.modified),
        "version": identity.version,
        "realigned_rows": identity.realigned_rows,
        "first_uncovered_row": identity.first_uncovered_row or None,
        "trailing_bytes": identity.trailing_bytes,
    }


def single(magic, entry_id, length, body):
    """An AppleSingle (magic 0x00051600) or AppleDouble (0x00051607) file of
    one entry whose stated length is length."""
    return struct.pack(">II16sH", magic, 0x00020000, b"", 1) + struct.pack(">III", entry_id, 38, length) + body


PNG_HEAD = b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR" + bytes(40)

# Files that are not MacPaint documents: what identify() says of each.
FOREIGN = [
    pytest.param(b"", "empty", id="empty"),
    pytest.param(PNG_HEAD, "a PNG image", id="png"),
    pytest.param(b"Shopping list\n- eggs\n- flour\n" * 40, "a text file", id="text"),
]


# ------------------------------------------------------------ the picture


@pytest.mark.parametrize("path", all_documents())
def test_decode_equals_pntg_convert(path):
    doc = vs_pntg.decode(path)
    assert len(doc.bits) == vs_pntg.IMAGE_BYTES
    assert doc.bits == convert_pbm(path)
    assert len(doc.rows) == 720 and all(len(r) == 72 for r in doc.rows)
    assert doc.rows[719].tobytes() == doc.bits[-72:]
    assert not doc.truncated


@pytest.mark.parametrize("path", all_documents())
def test_identity_matches_the_core_record_as_pntg_convert_reads_it(path):
    # Every field the JSON line carries, read from the record through ctypes
    # here and through C there: a field out of place shows as a difference.
    expected = convert_identity(path)
    fields = python_fields(vs_pntg.identify(path))
    assert fields == {k: expected[k] for k in fields}
    assert python_fields(vs_pntg.decode(path).identity) == fields


def test_metadata_of_a_macbinary_document(corpus_file):
    # The corpus's MacBinary copy of "Porsches", 1986: its header's fields.
    identity = vs_pntg.identify(corpus_file("twelvemonkeys_porsches.mac"))
    assert (identity.container, identity.name, identity.type, identity.creator) == (
        "macbinary1",
        "Porsches",
        "PNTG",
        "MPNT",
    )
    assert identity.version == 3 and identity.created.year == 1986 and identity.modified > identity.created
    assert identity.created.tzinfo is None, "MacBinary dates are the writer's local time"
    assert identity.fork_offset == 128 and identity.fork_length == 16384


# ---------------------------------------------------------------- sources


class Unseekable(io.RawIOBase):
    """A pipe's behaviour: reads in pieces, cannot seek."""

    def __init__(self, data, piece=1000):
        self._data, self._at, self._piece = data, 0, piece

    def readable(self):
        return True

    def readinto(self, b):
        n = min(len(b), self._piece, len(self._data) - self._at)
        b[:n] = self._data[self._at : self._at + n]
        self._at += n
        return n


SOURCES = [
    pytest.param(lambda p: str(p), id="str"),
    pytest.param(lambda p: p, id="pathlib"),
    pytest.param(lambda p: p.read_bytes(), id="bytes"),
    pytest.param(lambda p: bytearray(p.read_bytes()), id="bytearray"),
    pytest.param(lambda p: memoryview(p.read_bytes()), id="memoryview"),
    pytest.param(lambda p: open(p, "rb"), id="open-file"),
    pytest.param(lambda p: open(p, "rb", buffering=0), id="raw-file"),
    pytest.param(lambda p: io.BytesIO(p.read_bytes()), id="bytesio"),
    pytest.param(lambda p: Unseekable(p.read_bytes()), id="unseekable"),
]


@pytest.mark.parametrize("make", SOURCES)
def test_sources(make):
    expected = convert_pbm(SAMPLE)
    for call, check in ((vs_pntg.decode, lambda d: d.bits == expected), (vs_pntg.identify, lambda i: i.macpaint)):
        source = make(SAMPLE)
        try:
            assert check(call(source))
            if hasattr(source, "closed"):
                assert not source.closed, "the caller's file stays open"
        finally:
            if hasattr(source, "close"):
                source.close()


def test_file_object_is_read_from_where_it_stands(tmp_path):
    # A document inside a larger file: the caller positions the file.
    data = SAMPLE.read_bytes()
    f = io.BytesIO(b"x" * 999 + data)
    f.seek(999)
    assert vs_pntg.decode(f).bits == convert_pbm(SAMPLE)


def test_path_reads_its_appledouble_sidecar(tmp_path):
    # A data fork whose "._" file names it: the sidecar's name is used.
    data = SAMPLE.read_bytes()
    (tmp_path / "pic").write_bytes(data)
    info = b"PNTGMPNT" + bytes(24)
    (tmp_path / "._pic").write_bytes(single(0x00051607, 9, len(info), info))
    identity = vs_pntg.identify(tmp_path / "pic")
    assert identity.sidecar_used and identity.container == "raw+appledouble"
    assert (identity.type, identity.creator) == ("PNTG", "MPNT")
    doc = vs_pntg.decode(tmp_path / "pic")
    assert doc.bits == convert_pbm(SAMPLE) and doc.identity.sidecar_used
    # The same bytes given as bytes have no sidecar.
    assert vs_pntg.identify(data).container == "raw"


@pytest.fixture
def binhex_porsches(corpus_file, tmp_path):
    """The MacBinary "Porsches" as BinHex 4.0 text, made by macutils' binhex."""
    source = corpus_file("twelvemonkeys_porsches.mac")
    if not shutil.which("binhex"):
        pytest.skip("no binhex (macutils)")
    run = subprocess.run(["binhex", str(source)], cwd=tmp_path, check=True, capture_output=True)
    return source, run.stdout


def test_binhex_through_a_peer_encoder(binhex_porsches):
    source, text = binhex_porsches
    identity = vs_pntg.identify(text)
    assert (identity.container, identity.name, identity.type, identity.creator) == (
        "binhex",
        "Porsches",
        "PNTG",
        "MPNT",
    )
    assert identity.fork_offset is None, "the fork is encoded"
    assert vs_pntg.decode(text).bits == convert_pbm(source)
    # One character of the encoded data changed: the data fork's CRC fails.
    lines = text.split(b"\n")
    line = bytearray(lines[5])
    line[10] = ord("A") if line[10] != ord("A") else ord("B")
    lines[5] = bytes(line)
    with pytest.raises(vs_pntg.Error, match="CRC") as e:
        vs_pntg.decode(b"\n".join(lines))
    assert e.value.status == 5


# ----------------------------------------------------------------- errors


@pytest.mark.parametrize("data, reason", FOREIGN)
def test_foreign_files(data, reason, tmp_path):
    path = tmp_path / "file.mac"
    path.write_bytes(data)
    identity = vs_pntg.identify(data)
    assert not identity.macpaint and identity.reason == reason
    assert convert_identity(path)["reason"] == reason
    # The exception's message is the core's line, the one pntg-convert
    # prints: the status's name, then the reason; reason is the reason alone.
    line = convert_message(path, tmp_path)
    assert line == "not a MacPaint document: it is " + reason
    for source in (data, path, io.BytesIO(data)):
        with pytest.raises(vs_pntg.NotMacPaintError) as e:
            vs_pntg.decode(source)
        assert str(e.value) == line and e.value.reason == reason and e.value.status == 3


DATA = SAMPLE.read_bytes()

# Files the core refuses for another reason: (content, status, part of the reason).
REFUSED = [
    pytest.param(bytes(vs_pntg.MAX_INPUT + 1), 4, "more than 1 MiB", id="too-large"),
    pytest.param(single(0x00051600, 1, 1 << 31, DATA), 5, "past the end", id="applesingle-fork-past-end"),
    pytest.param(single(0x00051607, 9, 32, b"PNTGMPNT" + bytes(24)), 6, "AppleDouble", id="sidecar"),
]


def test_fork_a_little_past_the_end_is_read_as_there():
    # The header claims 500 bytes more than the file holds: what is there is
    # the whole document, so it reads as the bare one, and the reason says so.
    doc = vs_pntg.decode(single(0x00051600, 1, len(DATA) + 500, DATA))
    assert "claims 500 bytes more than the file holds" in doc.identity.reason
    assert doc.bits == vs_pntg.decode(DATA).bits


@pytest.mark.parametrize("data, status, reason", REFUSED)
def test_refused_files(data, status, reason, tmp_path):
    with pytest.raises(vs_pntg.Error) as e:
        vs_pntg.decode(data)
    assert e.value.status == status and reason in e.value.reason
    assert not isinstance(e.value, vs_pntg.NotMacPaintError)
    # The message: the status's name once, then the reason.
    name = vs_pntg._lib.strerror(status)
    assert str(e.value) == name + ": " + e.value.reason and str(e.value).count(name) == 1
    if status == vs_pntg._lib.E_DAMAGED:
        # pntg-convert prints the same line for the same bytes.  (A file
        # past the cap it refuses as it reads it, and a sidecar it skips.)
        path = tmp_path / "refused"
        path.write_bytes(data)
        assert convert_message(path, tmp_path) == str(e.value)


def test_too_large_file_object_is_not_read_whole():
    class Endless(io.RawIOBase):
        def readable(self):
            return True

        def readinto(self, b):
            self.taken = getattr(self, "taken", 0) + len(b)
            b[:] = bytes(len(b))
            return len(b)

    f = Endless()
    with pytest.raises(vs_pntg.Error, match="more than 1 MiB"):
        vs_pntg.decode(f)
    assert f.taken <= vs_pntg.MAX_INPUT + 1 + io.DEFAULT_BUFFER_SIZE


@pytest.mark.parametrize(
    "make, kind",
    [
        pytest.param(lambda d: "/nonexistent/picture.mac", FileNotFoundError, id="missing-path"),
        pytest.param(lambda d: "/", IsADirectoryError, id="directory"),
        pytest.param(lambda d: 12, TypeError, id="int"),
        pytest.param(lambda d: io.StringIO("text"), TypeError, id="text-buffer"),
        # A real document in text mode: its bytes do not decode as text.
        pytest.param(lambda d: open(d / "a", "r"), TypeError, id="text-mode-file"),
        pytest.param(
            lambda d: io.TextIOWrapper(io.BytesIO(SAMPLE.read_bytes()), "ascii"), TypeError, id="text-wrapper"
        ),
        # The file "a" is a MacPaint document: a NUL must not cut the name there.
        pytest.param(lambda d: str(d / "a") + "\0.txt", ValueError, id="nul-in-str"),
        pytest.param(lambda d: d / "a\0.txt", ValueError, id="nul-in-pathlike"),
        pytest.param(lambda d: os.fsencode(d / "a") + b"\0.txt", None, id="bytes-are-content"),
    ],
)
def test_bad_sources(make, kind, tmp_path):
    shutil.copy(SAMPLE, tmp_path / "a")
    for call in (vs_pntg.identify, vs_pntg.decode):
        source = make(tmp_path)
        try:
            if kind is None:  # bytes are a file's content, never a path
                assert not vs_pntg.identify(source).macpaint
                with pytest.raises(vs_pntg.NotMacPaintError):
                    vs_pntg.decode(source)
            else:
                with pytest.raises(kind):
                    call(source)
        finally:
            if hasattr(source, "close"):
                source.close()


@pytest.mark.parametrize("realign", [True, False])
def test_force_hands_foreign_bytes_to_the_filter(realign, tmp_path):
    # Identification says text; forced, the filter reads it anyway as a
    # document of junk whose data end early, as pntg-convert --force does.
    data = FOREIGN[2].values[0]
    path = tmp_path / "notes.txt"
    path.write_bytes(data)
    doc = vs_pntg.decode(data, force=True, realign=realign)
    assert not doc.identity.macpaint and doc.truncated
    assert doc.bits == convert_pbm(path, "--force", *([] if realign else ["--no-realign"]))


@pytest.mark.parametrize("realign", [True, False], ids=["realign", "no-realign"])
def test_packets_across_row_ends(realign, cross_rows):
    path, picture = cross_rows
    doc = vs_pntg.decode(path, realign=realign)
    assert doc.bits == convert_pbm(path, *([] if realign else ["--no-realign"]))
    if realign:
        # Re-cut at the row ends, the rows are the ones written.
        assert doc.bits == picture
        assert doc.identity.realigned_rows == convert_identity(path)["realigned_rows"] > 0
    else:
        assert doc.bits != picture and doc.identity.realigned_rows == 0


# -------------------------------------------------------------- truncated


@pytest.mark.parametrize("cut", [600, 4000, len(DATA) - 30])
def test_truncated_document_is_read_with_its_report(cut, tmp_path):
    path = tmp_path / "short.mac"
    path.write_bytes(DATA[:cut])
    doc = vs_pntg.decode(path)
    first = doc.identity.first_uncovered_row
    assert doc.truncated and 1 <= first <= 720
    assert vs_pntg.identify(path).first_uncovered_row == first
    assert doc.bits == convert_pbm(path)
    whole = vs_pntg.decode(DATA).bits
    covered = (first - 1) * 72
    assert doc.bits[:covered] == whole[:covered]
    assert doc.bits[first * 72 :] == b"\xff" * (len(doc.bits) - first * 72), "missing rows are black"


# ---------------------------------------------------------------- threads


def test_documents_decode_at_once_on_threads():
    paths = [p.values[0] for p in all_documents() if p.values[0] is not None]
    contents = [p.read_bytes() for p in paths]
    expected = [convert_pbm(p) for p in paths]
    jobs = [(i, contents[i]) for _ in range(6) for i in range(len(contents))]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda job: (job[0], vs_pntg.decode(job[1]).bits), jobs))
    for i, bits in results:
        assert bits == expected[i], paths[i].name


# ----------------------------------------------------------------- loader


def test_filter_is_the_one_beside_the_core():
    info = vs_pntg.filter_info()
    assert (info["name"], info["file_id"]) == ("Macintosh Paint", 1518)
    assert os.path.dirname(os.path.realpath(info["path"])) == os.path.dirname(os.path.realpath(info["core"]))
    build = os.path.realpath(os.environ["PNTG_BUILD_DIR"])
    assert os.path.realpath(info["core"]).startswith(build + os.sep)


def test_version_is_the_projects():
    # project() in the top CMakeLists.txt sets the version once; the package
    # and the core it loads both carry it.
    top = SAMPLE.parent.parent / "CMakeLists.txt"
    found = re.search(r"^project\(vs_pntg VERSION ([0-9]+\.[0-9]+\.[0-9]+)\b", top.read_text(), re.M)
    assert found, top
    assert vs_pntg.__version__ == found.group(1) == vs_pntg.core_version
