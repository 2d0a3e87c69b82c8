"""A Pillow plugin for MacPaint documents; importing this module registers it.

    import vs_pntg.MacPaintImagePlugin
    from PIL import Image
    Image.open("picture.mac").save("picture.png")

Pictures open as mode "1", 576 x 720, format "MACPAINT".  A document in
MacBinary, AppleSingle/AppleDouble or BinHex 4.0 opens the same way.  A disk
image or archive holding MacPaint documents opens as one frame for each
(n_frames, seek(), tell()), with info["member"] the document's path inside.  info
holds what identification found ("container", "name", "type", "creator",
"created", "modified", "version", "reason", ...) and the reading's report
("first_uncovered_row", "realigned_rows", "trailing_bytes"), which
identification's scan of the packets gives at open and load() confirms.

A document whose data end before the last row raises OSError on load(),
as Pillow does for any truncated image, unless ImageFile.LOAD_TRUNCATED_IMAGES
is set; then the missing rows are black and info["first_uncovered_row"] says
where they begin.
"""

import os

from PIL import Image, ImageFile

import vs_pntg
from vs_pntg import _lib, _project

FORMAT = "MACPAINT"
EXTENSIONS = ["." + e for e in _project.EXTENSIONS]  # hostcore/extensions.h's, as the build wrote them
MIME = "image/x-macpaint"

_SIZE = (vs_pntg.WIDTH, vs_pntg.HEIGHT)


# The first bytes of what can hold a MacPaint document.  Pillow hands
# _accept the first 16 bytes; a file that begins otherwise is not looked at
# again, so the formats after this plugin lose no time to it.
_SIGNATURES = (
    b"\x00\x05\x16\x00",  # AppleSingle
    b"\x00\x05\x16\x07",  # AppleDouble
    b"LK",  # the boot blocks of a bootable volume (raw sectors)
    b"ER",  # an Apple partition map's driver descriptor
    b"PK\x03\x04",  # zip
    b"PK\x05\x06",  # an empty zip: refused in _open with the core's reason
    b"PK\x07\x08PK\x03\x04",  # a zip written to be split
    b"\x1f\x8b",  # gzip, and the other compressions libarchive reads around a tar
    b"BZh",
    b"\xfd7zXZ\x00",
    b"\x28\xb5\x2f\xfd",
    b"LZIP",
    b"\x04\x22\x4d\x18",
    b"\x1f\x9d",
    b"7z\xbc\xaf\x27\x1c",
    b"Rar!\x1a\x07",
    b"070701",  # cpio, in its three text forms and binary either way round
    b"070702",
    b"070707",
    b"\xc7\x71",
    b"\x71\xc7",
    b"!<arch>\n",
    b"MSCF\0\0\0\0",
    b"xar!",
)


# Text formats Pillow reads after this plugin, which a tar's first name or
# a DiskCopy image's name (its length byte read as a character) could
# otherwise be taken for.
_TEXT_FORMATS = (b"#define", b"/* XPM */", b"%!PS", b"\xc5\xd0\xd3\xc6")


def _tar_name(prefix):
    """A tar archive begins with its first member's name: printable bytes
    (UTF-8 allowed), then zero bytes to the end of the 100-byte field."""
    name = prefix.rstrip(b"\0")
    if not name or b"\0" in name:
        return False
    return all(c >= 0x20 and c != 0x7F for c in name)


def _accept(prefix):
    prefix = bytes(prefix[:16])
    if len(prefix) < 2 or prefix.startswith(_TEXT_FORMATS):
        return False
    # A bare data fork: the version word, 0, 2 or 3 as MacPaint wrote it;
    # identification takes any below 16 as a version.
    if len(prefix) >= 4 and prefix[:3] == b"\0\0\0" and prefix[3] < 16:
        return True
    if prefix.startswith(_SIGNATURES):
        return True
    # MacBinary: a zero byte, then the name's length, 1 to 63.
    if prefix[0] == 0 and 1 <= prefix[1] <= 63:
        return True
    # DiskCopy 4.2: the image's name as a Pascal string of at most 63 bytes,
    # no control character in it.
    if 1 <= prefix[0] <= 63 and all(c >= 0x20 for c in prefix[1 : 1 + prefix[0]]):
        return True
    # LHA: the method, "-lh?-", after the header's size and checksum.
    if prefix[2:5] == b"-lh" and prefix[6:7] == b"-":
        return True
    # BinHex 4.0 text, perhaps after blank lines; and tar.
    return prefix.lstrip(b"\r\n\t ").startswith(b"(This file") or _tar_name(prefix)


def _remaining(fp):
    """The bytes of fp from where it stands, when it can say cheaply; 0 when
    it cannot (then reading stops at the cap)."""
    try:
        if not fp.seekable():
            return 0
        here = fp.tell()
        end = fp.seek(0, os.SEEK_END)
        fp.seek(here)
        return end - here
    except (AttributeError, OSError, ValueError):
        return 0


def _report(identity):
    """info's entries from an Identity: the known ones, without the empty."""
    info = {"container": identity.container, "score": identity.score, "reason": identity.reason}
    for key in ("name", "type", "creator", "created", "modified", "version", "fork_offset", "fork_length"):
        value = getattr(identity, key)
        if value is not None:
            info[key] = value
    for key in ("sidecar_used", "byte65", "damaged"):
        if getattr(identity, key):
            info[key] = True
    info["realigned_rows"] = identity.realigned_rows
    info["first_uncovered_row"] = identity.first_uncovered_row
    info["trailing_bytes"] = identity.trailing_bytes
    return info


def _frame_report(container, member):
    """info's entries for one document of a container: its own (with its
    wrapping under "wrapping"), where it lies, and what holds it."""
    info = _report(member.identity)
    info["wrapping"] = info.pop("container")
    info["container"] = container.kind
    info["container_format"] = container.format
    info["container_reason"] = container.reason
    if container.notice is not None:
        info["container_notice"] = container.notice
    info["member"] = member.path
    if member.volume is not None:
        info["volume"] = member.volume
    return info


class MacPaintImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "MacPaint"
    _container = None  # a volume or archive: one frame for each document in it
    _frame = 0

    def _open(self):
        # A path Pillow opened itself is read through the core, which also
        # finds its "._" sidecar; any other file is read from fp.
        path = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) and self.filename else None
        if path is not None and not os.path.isfile(path):
            path = None  # a pipe or a device: read once, through fp
        try:
            if path is not None:
                data, sidecar = _lib.read_path(path)
                name = os.fsdecode(path)
            else:
                if _remaining(self.fp) > vs_pntg.MAX_CONTAINER:
                    raise SyntaxError("larger than any MacPaint document or disk image read")
                data, sidecar, name = vs_pntg._read_file(self.fp), None, vs_pntg._file_name(self.fp)
            record = vs_pntg._identify_record(data, name, sidecar)
            status = _lib.identity_status(record)
            if status == _lib.E_CONTAINER:
                container = vs_pntg._open_container_bytes(data, name)
        except (vs_pntg.Error, OSError) as e:
            # Not a reason to stop Image.open trying the other formats.
            raise SyntaxError(str(e)) from None

        if status == _lib.E_CONTAINER:
            if len(container) == 0:
                container.close()
                raise SyntaxError("no MacPaint document in it: " + container.reason)  # as pntg-convert says
            self._container = container
            self._document = None
        elif status != _lib.OK:
            raise SyntaxError(_lib.message(status, record))
        else:
            self._document = (data, name, sidecar)

        if isinstance(getattr(Image.Image, "mode", None), property):
            self._mode = "1"
        else:  # Pillow before 10.1
            self.mode = "1"
        self._size = _SIZE
        if self._container is not None:
            self._select(0)
        else:
            self.info.update(_report(vs_pntg.Identity._from_record(record)))
            # Informational: load() reads the whole document in one call.
            self.tile = [(FORMAT, (0, 0) + _SIZE, 0, None)]

    # Frames: the documents of a volume or archive, in the core's order.

    @property
    def n_frames(self):
        return len(self._container) if self._container is not None else 1

    @property
    def is_animated(self):
        return self.n_frames > 1

    def _select(self, frame):
        self._frame = frame
        self.info = _frame_report(self._container, self._container[frame])
        self.tile = [(FORMAT, (0, 0) + _SIZE, 0, frame)]

    def seek(self, frame):
        if self._container is None:
            return super().seek(frame)
        if not self._seek_check(frame):
            return
        self._select(frame)

    def tell(self):
        return self._frame

    def _decode(self):
        """The picture's bits and its first uncovered row (0 when none),
        with the reading's report put in info."""
        if self._container is not None:
            if self._container.closed:
                raise OSError("cannot load this image: it is closed")
            status, pixels, record = self._container._handle.decode(self._frame)
        elif self._document is None:
            raise OSError("cannot load this image: verify() has released it; open it again")
        else:
            status, pixels, record = _lib.decode(*self._document)
        if status != _lib.OK:
            raise OSError(_lib.message(status, record))
        # Only the reading's three figures can differ from identification's.
        self.info["realigned_rows"] = record.realigned_rows
        self.info["first_uncovered_row"] = record.first_uncovered_row
        self.info["trailing_bytes"] = record.trailing_bytes
        return pixels, record.first_uncovered_row

    def load(self):
        if self.tile:
            pixels, first_uncovered = self._decode()
            if first_uncovered and not ImageFile.LOAD_TRUNCATED_IMAGES:
                # As Pillow's own readers do: nothing is loaded, and the next
                # load() tries again (with LOAD_TRUNCATED_IMAGES set, say).
                raise OSError("image file is truncated: the data end at row %d of %d" % (first_uncovered, _SIZE[1]))
            self.load_prepare()
            self.frombytes(bytes(pixels), "raw", "1;I")
            self.tile = []
            self._document = None
            # Everything was read at open: the file is not needed again,
            # not even by seek().
            if self.fp is not None and self._exclusive_fp and self._close_exclusive_fp_after_loading:
                self.fp.close()
            self.fp = None
        return Image.Image.load(self)

    def verify(self):
        """Reads the whole document (of a container, the current frame's),
        and raises SyntaxError unless it is intact: read without a fault and
        covering every row.  As with any Pillow image, open the file again
        to use the picture."""
        try:
            _, first_uncovered = self._decode()
        except OSError as e:
            raise SyntaxError(str(e)) from None
        finally:
            self._document = None
            if self._container is not None:
                self._container.close()
        if first_uncovered:
            raise SyntaxError("truncated MacPaint document: the data end at row %d" % first_uncovered)
        super().verify()

    def close(self):
        if self._container is not None:
            self._container.close()
        super().close()


# The common formats, whose signatures decide at once, are registered first
# and tried before this one.
Image.preinit()
Image.register_open(FORMAT, MacPaintImageFile, _accept)
Image.register_extensions(FORMAT, EXTENSIONS)
Image.register_mime(FORMAT, MIME)
