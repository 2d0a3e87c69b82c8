"""MacPaint documents for Python, through the vs_pntg host core.

    import vs_pntg
    doc = vs_pntg.decode("picture.mac")      # a path, bytes, or a binary file
    print(doc.identity.reason, len(doc.bits)) # 720 rows of 72 bytes, a set bit black

identify(source) says what a file is without reading the picture; decode(source)
reads it.  Both unwrap MacBinary, AppleSingle/AppleDouble and BinHex 4.0, and
a path's "._name" AppleDouble sidecar is read with it.  Failures raise Error
(NotMacPaintError for a file that is something else) whose message is the
core's one line, as pntg-convert prints it.

Disk images and archives hold many documents:

    with vs_pntg.open_container("disk.img") as disk:
        for doc in disk:                      # doc.path, doc.volume, doc.identity
            bits = doc.decode().bits

For Pillow, import vs_pntg.MacPaintImagePlugin.
"""

import dataclasses
import datetime
import errno
import io
import os
from typing import Optional

from . import _lib
from ._lib import Error, LibraryError, NotContainerError, NotMacPaintError

try:
    from ._project import VERSION as __version__
except ImportError:  # python/vs_pntg itself, which no build has written into
    __version__ = "0+unknown"

__all__ = [
    "identify",
    "decode",
    "open_container",
    "Container",
    "Member",
    "NotContainerError",
    "Identity",
    "Decoded",
    "Error",
    "NotMacPaintError",
    "LibraryError",
    "WIDTH",
    "HEIGHT",
    "ROW_BYTES",
    "IMAGE_BYTES",
    "MAX_INPUT",
    "MAX_CONTAINER",
]

core_version = _lib.version  # the host core actually loaded

WIDTH = _lib.WIDTH
HEIGHT = _lib.HEIGHT
ROW_BYTES = _lib.ROW_BYTES
IMAGE_BYTES = _lib.IMAGE_BYTES
MAX_INPUT = _lib.MAX_INPUT
MAX_CONTAINER = _lib.MAX_CONTAINER


@dataclasses.dataclass(frozen=True)
class Identity:
    """What identification, and then the reading, found out about a document.

    Dates are aware datetimes in UTC, or naive ones when the container holds
    the writer's local time (MacBinary); None when unknown.  Texts are None
    when the file holds none."""

    macpaint: bool
    # "raw", "macbinary1".."macbinary3", "applesingle", "appledouble", "binhex", "raw+appledouble",
    # "volume" or "archive" (a container of documents: see open_container), "none"
    container: str
    score: int  # 0 (surely not) to 100 (surely so)
    reason: str
    name: Optional[str]
    type: Optional[str]
    creator: Optional[str]
    created: Optional[datetime.datetime]
    modified: Optional[datetime.datetime]
    version: Optional[int]  # the MacPaint header's version field
    realigned_rows: int
    first_uncovered_row: int  # 1 to 720, the first row the data do not cover; 0 when they cover all
    trailing_bytes: int
    fork_offset: Optional[int]  # None when the fork is encoded (BinHex)
    fork_length: Optional[int]
    sidecar_used: bool
    is_sidecar: bool
    damaged: bool
    byte65: bool

    @classmethod
    def _from_record(cls, r):
        local = bool(r.flags & _lib.ID_LOCAL_TIME)

        def date(seconds, bit):
            if not r.has_dates & bit:
                return None
            moment = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
            return moment.replace(tzinfo=None) if local else moment

        def text(raw, encoding="utf-8"):
            return raw.decode(encoding, "replace") or None

        return cls(
            macpaint=bool(r.macpaint),
            container=_lib.container_name(r.container),
            score=r.score,
            reason=text(r.reason) or "",
            name=text(r.name),
            type=text(r.type, "mac_roman"),
            creator=text(r.creator, "mac_roman"),
            created=date(r.created, 1),
            modified=date(r.modified, 2),
            version=None if r.version < 0 else r.version,
            realigned_rows=r.realigned_rows,
            first_uncovered_row=r.first_uncovered_row,
            trailing_bytes=r.trailing_bytes,
            fork_offset=None if r.fork_offset < 0 else r.fork_offset,
            fork_length=None if r.fork_length < 0 else r.fork_length,
            sidecar_used=bool(r.flags & _lib.ID_SIDECAR_USED),
            is_sidecar=bool(r.flags & _lib.ID_IS_SIDECAR),
            damaged=bool(r.flags & _lib.ID_DAMAGED),
            byte65=bool(r.flags & _lib.ID_BYTE65),
        )

    def as_dict(self):
        return dataclasses.asdict(self)


@dataclasses.dataclass(frozen=True)
class Decoded:
    """A picture read whole: bits holds HEIGHT rows of ROW_BYTES bytes, top to
    bottom, eight pixels a byte with the first in the high bit, a set bit
    black.  identity carries the reading's report (realigned_rows,
    first_uncovered_row, trailing_bytes)."""

    bits: bytes
    identity: Identity

    @property
    def rows(self):
        """The rows, each ROW_BYTES bytes."""
        view = memoryview(self.bits)
        return [view[i : i + ROW_BYTES] for i in range(0, len(self.bits), ROW_BYTES)]

    @property
    def truncated(self):
        """True when the data end before the last row (the rest is black)."""
        return self.identity.first_uncovered_row != 0


def _read(source):
    """(data, name, sidecar) of a path, bytes-like object or binary file."""
    if isinstance(source, (str, os.PathLike)):
        data, sidecar = _lib.read_path(source)
        return data, os.fsdecode(source), sidecar
    if isinstance(source, bytes):
        return source, None, None
    if isinstance(source, (bytearray, memoryview)):
        return bytes(source), None, None
    if hasattr(source, "read"):
        return _read_file(source), _file_name(source), None
    raise TypeError("a path, bytes or a binary file object is needed, not %s" % type(source).__name__)


def _file_name(f):
    name = getattr(f, "name", None)
    return name if isinstance(name, (str, bytes)) else None


def _read_file(f):
    """At most MAX_INPUT + 1 bytes of f from where it stands: enough for the
    core to refuse a file past the cap without reading the rest.  When those
    are the start of a disk image or archive (as the core tells them), then
    at most MAX_CONTAINER + 1."""
    if isinstance(f, io.TextIOBase):
        raise TypeError("a binary file object is needed, not a text one: open the file with 'rb'")
    data = _read_up_to(f, MAX_INPUT + 1)
    if len(data) > MAX_INPUT:
        status, record = _lib.identify(data)
        if status == _lib.OK and _lib.identity_status(record) == _lib.E_CONTAINER:
            data += _read_up_to(f, MAX_CONTAINER + 1 - len(data))
    return data


def _read_up_to(f, left):
    chunks = []
    while left > 0:
        try:
            chunk = f.read(left)
        except UnicodeDecodeError:  # a text reader of its own kind, decoding the bytes
            raise TypeError("a binary file object is needed: read() decodes text") from None
        if chunk is None:  # a non-blocking file with nothing ready
            raise BlockingIOError(errno.EAGAIN, "the file has no data ready; read it whole and pass the bytes")
        if not isinstance(chunk, (bytes, bytearray)):
            raise TypeError("a binary file object is needed: read() gave %s" % type(chunk).__name__)
        if not chunk:
            break
        chunks.append(chunk)
        left -= len(chunk)
    return chunks[0] if len(chunks) == 1 and isinstance(chunks[0], bytes) else b"".join(chunks)


def _flags(realign, force):
    return (0 if realign else _lib.DECODE_NO_REALIGN) | (_lib.DECODE_FORCE if force else 0)


def identify(source):
    """The Identity of a document; a file that is not MacPaint gives
    macpaint False (with the reason), not an exception.  Raises Error for a
    file past the cap, OSError when a path cannot be read."""
    return _identify_bytes(*_read(source))


def _identify_bytes(data, name=None, sidecar=None):
    return Identity._from_record(_identify_record(data, name, sidecar))


def _identify_record(data, name=None, sidecar=None):
    """The core's Record of the bytes; raises Error when it gives no verdict."""
    status, record = _lib.identify(data, name, sidecar)
    if status != _lib.OK:
        raise _lib.error(status, record)
    return record


def decode(source, *, realign=True, force=False):
    """Reads a document whole into a Decoded.

    realign=False keeps the filter's own rule for packets that run across
    row ends; force=True hands the bytes to the filter whatever
    identification says.  A document whose data end early is still read
    (see Decoded.truncated).  Raises NotMacPaintError, Error, or OSError."""
    data, name, sidecar = _read(source)
    return _decode_bytes(data, name, sidecar, _flags(realign, force))


def _decode_bytes(data, name=None, sidecar=None, flags=0):
    status, pixels, record = _lib.decode(data, name, sidecar, flags)
    if status != _lib.OK:
        hint = "; read its documents with vs_pntg.open_container()" if status == _lib.E_CONTAINER else ""
        raise _lib.error(status, record, hint)
    return Decoded(bytes(pixels), Identity._from_record(record))


# ------------------------------------------------------ volumes and archives


@dataclasses.dataclass(frozen=True)
class Member:
    """A MacPaint document on a volume or in an archive: its path inside
    (folders and name joined by "/", a "/" within a Mac name shown as ":"),
    the volume's name (None in an archive), and its Identity, with the name,
    type, creator and dates the container holds for it."""

    index: int
    path: str
    volume: Optional[str]
    identity: Identity
    _container: "Container" = dataclasses.field(repr=False, compare=False)

    def decode(self, *, realign=True, force=False):
        """Reads the document whole into a Decoded, as decode() reads a file."""
        return self._container._decode(self.index, _flags(realign, force))

    def json(self):
        """The core's JSON line of the document, as pntg-convert --identify --json prints it."""
        return self._container._member_json(self)


class Container:
    """A disk image, volume or archive opened for the MacPaint documents in
    it: a sequence of Member, in the order the core found them.

    kind is "volume" or "archive"; format the layers, outermost first
    ("MacBinary III, DiskCopy 4.2, MFS"); volume the (first) volume's name
    (None for an archive); skipped the other files, counted; notice one line
    on damage found or a cap reached (None when none); reason one line on
    the whole.  damaged, capped, checksum_mismatch and unread are the core's
    flags.  created and modified are the volume's dates (naive datetimes:
    the Mac's local time), or None.

    Its documents decode on many threads at once.  close() (or leaving a
    with block) releases it; a Member of a closed container cannot decode."""

    def __init__(self, handle, name):
        info = handle.info
        self._handle = handle
        self.file = name
        self.kind = _lib.container_name(info.kind)
        self.format = info.format.decode("utf-8", "replace")
        self.volume = info.volume.decode("utf-8", "replace") or None
        self.skipped = info.skipped
        self.volumes = info.volumes
        self.notice = info.notice.decode("utf-8", "replace") or None
        self.reason = info.reason.decode("utf-8", "replace")
        self.damaged = bool(info.flags & _lib.INFO_DAMAGED)
        self.capped = bool(info.flags & _lib.INFO_CAPPED)
        self.checksum_mismatch = bool(info.flags & _lib.INFO_CHECKSUM)
        self.unread = bool(info.flags & _lib.INFO_UNREAD)
        # A Mac volume keeps the dates of the Mac's own clock, local time.
        self.created = _local(info.created) if info.has_dates & 1 else None
        self.modified = _local(info.modified) if info.has_dates & 2 else None
        members = []
        for i in range(handle.count):
            path, volume, record = handle.document(i)
            members.append(Member(i, path, volume or None, Identity._from_record(record), self))
        self._members = members

    def __len__(self):
        return len(self._members)

    def __getitem__(self, index):
        return self._members[index]

    def __iter__(self):
        return iter(self._members)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._handle.close()

    @property
    def closed(self):
        return not self._handle.handle

    def json(self):
        """The core's JSON line of the whole, as pntg-convert --identify --json prints it."""
        return _lib.container_json(self._handle.info, self.file)

    def _decode(self, index, flags):
        if self.closed:
            raise ValueError("the container is closed")
        status, pixels, record = self._handle.decode(index, flags)
        if status != _lib.OK:
            raise _lib.error(status, record)
        return Decoded(bytes(pixels), Identity._from_record(record))

    def _member_json(self, member):
        if self.closed:
            raise ValueError("the container is closed")
        _, _, record = self._handle.document(member.index)
        return _lib.member_json(record, self.file, member.path, member.volume or "")

    def __repr__(self):
        return "<vs_pntg.Container %s: %s>" % (self.kind, self.reason)


def _local(seconds):
    return datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=seconds)


def open_container(source):
    """Opens a disk image (DiskCopy 4.2, raw sectors, an Apple partition
    map; MFS and HFS volumes on it) or an archive (zip, tar and the others
    libarchive reads), also inside MacBinary, BinHex or AppleSingle, and
    finds the MacPaint documents in it.  source is a path, bytes or a binary
    file object, as for decode(); up to 64 MiB are read.

    Returns a Container (also when it holds no document: len() is 0).
    Raises NotContainerError for a file that is not such a container (its
    reason says what it is), Error for a damaged wrapping or one past the
    cap, OSError when a path cannot be read."""
    data, name, _ = _read(source)
    return _open_container_bytes(data, name)


def _open_container_bytes(data, name=None):
    handle = _lib.Container(bytes(data), name)
    if handle.status != _lib.OK:
        raise _lib.error(handle.status, handle.info.reason.decode("utf-8", "replace"))
    return Container(handle, name)


def filter_info():
    """Where the filter was loaded from, its name and its file id."""
    h = _lib.host()
    return {"path": h.filter_path, "name": h.filter_name, "file_id": h.file_id, "core": _lib.library_path}
