"""The host core's C API, through ctypes.

This is the only module that touches ctypes.  It loads libpntg_host.so.1,
declares each function's argument and result types once, checks the core's
version, and offers the calls the rest of the package needs as plain Python
functions over bytes.  The filter itself is loaded by the core (from beside
the core library) the first time a document is decoded.

ctypes releases the GIL for the length of every call into a CDLL, so several
threads decode at once.
"""

import ctypes
import json
import os
import threading

SONAME = "libpntg_host.so.1"
VERSION_MAJOR = 1

WIDTH = 576
HEIGHT = 720
ROW_BYTES = 72
IMAGE_BYTES = HEIGHT * ROW_BYTES
MAX_INPUT = 1 << 20

OK = 0
E_ARGUMENT = 1
E_MEMORY = 2
E_NOT_MACPAINT = 3
E_TOO_LARGE = 4
E_DAMAGED = 5
E_SIDECAR = 6
E_FILTER = 7
E_IO = 8
E_CONTAINER = 9
E_NOT_CONTAINER = 10

CONTAINER_VOLUME = 9
CONTAINER_ARCHIVE = 10
MAX_CONTAINER = 64 << 20
PATH_MAX = 1024
VOLUME_NAME_MAX = 256

INFO_DAMAGED = 0x1
INFO_CAPPED = 0x2
INFO_CHECKSUM = 0x4
INFO_UNREAD = 0x8

ID_SIDECAR_USED = 0x1
ID_IS_SIDECAR = 0x2
ID_DAMAGED = 0x4
ID_BYTE65 = 0x8
ID_LOCAL_TIME = 0x10

DECODE_NO_REALIGN = 0x1
DECODE_FORCE = 0x2

_WHY_SIZE = 256


class Record(ctypes.Structure):
    """PntgIdentity, field by field (504 bytes, the same on every machine)."""

    _fields_ = [
        ("macpaint", ctypes.c_int32),
        ("container", ctypes.c_int32),
        ("score", ctypes.c_int32),
        ("version", ctypes.c_int32),
        ("realigned_rows", ctypes.c_int32),
        ("first_uncovered_row", ctypes.c_int32),
        ("trailing_bytes", ctypes.c_int64),
        ("fork_offset", ctypes.c_int64),
        ("fork_length", ctypes.c_int64),
        ("created", ctypes.c_int64),
        ("modified", ctypes.c_int64),
        ("has_dates", ctypes.c_int32),
        ("flags", ctypes.c_int32),
        ("type", ctypes.c_char * 8),
        ("creator", ctypes.c_char * 8),
        ("name", ctypes.c_char * 256),
        ("reason", ctypes.c_char * 160),
    ]


assert ctypes.sizeof(Record) == 504 and Record.reason.offset == 344, "PntgIdentity layout"


class ContainerInfo(ctypes.Structure):
    """PntgContainerInfo, field by field (904 bytes, the same on every machine)."""

    _fields_ = [
        ("kind", ctypes.c_int32),
        ("documents", ctypes.c_int32),
        ("skipped", ctypes.c_int32),
        ("flags", ctypes.c_int32),
        ("created", ctypes.c_int64),
        ("modified", ctypes.c_int64),
        ("has_dates", ctypes.c_int32),
        ("volumes", ctypes.c_int32),
        ("format", ctypes.c_char * 96),
        ("volume", ctypes.c_char * 256),
        ("notice", ctypes.c_char * 256),
        ("reason", ctypes.c_char * 256),
    ]


assert ctypes.sizeof(ContainerInfo) == 904 and ContainerInfo.reason.offset == 648, "PntgContainerInfo layout"


class Error(Exception):
    """A document cannot be read: status is the core's PNTG_E_* code; the
    message is the core's one line, the line pntg-convert prints ("not a
    MacPaint document: it is a PNG image"), and reason the core's reason
    alone ("a PNG image")."""

    def __init__(self, status, message, reason=None):
        super().__init__(message)
        self.status = status
        self.reason = message if reason is None else reason


class NotMacPaintError(Error):
    """Identification says the file is something else."""


class NotContainerError(Error):
    """open_container: the file is not a disk image or archive the core reads."""


def error(status, detail="", hint=""):
    """The exception for a failed call.  detail is the Record the call filled
    in (the message is then the core's line for the status and the record,
    pntg_message), or the line a call that fills no Record gave (the
    status's name when empty); hint, what to do instead, follows it."""
    kind = {E_NOT_MACPAINT: NotMacPaintError, E_NOT_CONTAINER: NotContainerError}.get(status, Error)
    if isinstance(detail, Record):
        return kind(status, message(status, detail) + hint, detail.reason.decode("utf-8", "replace"))
    return kind(status, (detail or message(status)) + hint)


class LibraryError(ImportError):
    """The host core library cannot be found or is not the version this package speaks."""


def _places():
    """Where to look for the core, in order: relative to this package (its
    installed layout or the build tree, as recorded in _where.py when the
    package was built or installed), then the loader's own search path."""
    here = os.path.dirname(os.path.abspath(__file__))
    places = []
    try:
        from . import _where

        places.append(os.path.normpath(os.path.join(here, _where.LIBDIR, SONAME)))
    except ImportError:
        pass
    places.append(os.path.join(here, SONAME))
    places.append(SONAME)
    return places


def _open_library():
    tried = []
    for place in _places():
        if os.sep in place and not os.path.exists(place):
            continue
        try:
            return ctypes.CDLL(place, use_errno=True)
        except OSError as e:
            tried.append(str(e))
    hint = ""
    if not os.path.exists(os.path.join(os.path.dirname(os.path.abspath(__file__)), "_where.py")):
        hint = " (this is the source folder's package: use the build tree's, PYTHONPATH=build/NAME/python)"
    raise LibraryError("cannot load the host core %s: %s%s" % (SONAME, "; ".join(tried) or "not found", hint))


_core = _open_library()
_u8p = ctypes.c_char_p  # const uint8_t *: bytes pass without a copy
_size = ctypes.c_size_t


def _declare(name, restype, *argtypes):
    f = getattr(_core, name)
    f.restype = restype
    f.argtypes = argtypes
    return f


_version = _declare("pntg_host_version", ctypes.c_char_p)
_strerror = _declare("pntg_strerror", ctypes.c_char_p, ctypes.c_int)
_container_name = _declare("pntg_container_name", ctypes.c_char_p, ctypes.c_int)
_identify = _declare(
    "pntg_identify", ctypes.c_int, _u8p, _size, ctypes.c_char_p, _u8p, _size, ctypes.POINTER(Record)
)
_host_load = _declare(
    "pntg_host_load", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p, _size
)
_host_free = _declare("pntg_host_free", None, ctypes.c_void_p)
_host_filter_path = _declare("pntg_host_filter_path", ctypes.c_char_p, ctypes.c_void_p)
_host_filter_name = _declare("pntg_host_filter_name", ctypes.c_char_p, ctypes.c_void_p)
_host_file_id = _declare("pntg_host_file_id", ctypes.c_int32, ctypes.c_void_p)
_decode = _declare(
    "pntg_decode",
    ctypes.c_int,
    ctypes.c_void_p,  # host
    _u8p,
    _size,
    ctypes.c_char_p,
    _u8p,
    _size,
    ctypes.c_uint32,
    ctypes.c_void_p,  # image: a writable buffer's address
    ctypes.c_void_p,  # no row routine
    ctypes.c_void_p,
    ctypes.POINTER(Record),
)
_read_path = _declare(
    "pntg_read_path",
    ctypes.c_int,
    ctypes.c_char_p,
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(_size),
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(_size),
    ctypes.c_char_p,
    _size,
)
_free = _declare("pntg_free", None, ctypes.c_void_p)
_container_open = _declare(
    "pntg_container_open",
    ctypes.c_int,
    _u8p,
    _size,
    ctypes.c_char_p,
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ContainerInfo),
)
_container_count = _declare("pntg_container_count", _size, ctypes.c_void_p)
_container_document = _declare(
    "pntg_container_document",
    ctypes.c_int,
    ctypes.c_void_p,
    _size,
    ctypes.c_char_p,
    _size,
    ctypes.c_char_p,
    _size,
    ctypes.POINTER(Record),
)
_container_decode = _declare(
    "pntg_container_decode",
    ctypes.c_int,
    ctypes.c_void_p,  # host
    ctypes.c_void_p,  # container
    _size,
    ctypes.c_uint32,
    ctypes.c_void_p,  # image
    ctypes.c_void_p,  # no row routine
    ctypes.c_void_p,
    ctypes.POINTER(Record),
)
_container_free = _declare("pntg_container_free", None, ctypes.c_void_p)
_container_json = _declare(
    "pntg_container_json", _size, ctypes.POINTER(ContainerInfo), ctypes.c_char_p, ctypes.c_char_p, _size
)
_member_json = _declare(
    "pntg_member_json",
    _size,
    ctypes.POINTER(Record),
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_char_p,
    ctypes.c_char_p,
    _size,
)
_identity_json = _declare(
    "pntg_identity_json", _size, ctypes.POINTER(Record), ctypes.c_char_p, ctypes.c_char_p, _size
)
_identity_status = _declare("pntg_identity_status", ctypes.c_int, ctypes.POINTER(Record))
_message = _declare("pntg_message", _size, ctypes.c_int, ctypes.POINTER(Record), ctypes.c_char_p, _size)

version = _version().decode()
if int(version.split(".")[0]) != VERSION_MAJOR:
    raise LibraryError(
        "the host core at %s is version %s; this package needs %d.x" % (_core._name, version, VERSION_MAJOR)
    )
library_path = _core._name


def _guarded(kind, guard=64):
    """A kind laid in a buffer of 0xA5 bytes with guard bytes after it, and
    a test of whether anything was written into those."""
    space = (ctypes.c_ubyte * (ctypes.sizeof(kind) + guard))(*([0xA5] * (ctypes.sizeof(kind) + guard)))
    return kind.from_buffer(space), lambda: any(b != 0xA5 for b in space[ctypes.sizeof(kind) :])


def _check_layout():
    """The core fills a Record and a ContainerInfo where this module expects
    it: it writes nothing past their ends, and reads the reason where this
    module does."""
    record, spilled = _guarded(Record)
    _identify(None, 0, None, None, 0, record)
    if spilled() or not record.reason or json.loads(identity_json(record))["reason"] != record.reason.decode():
        raise LibraryError("the host core at %s does not fill PntgIdentity as this package lays it out" % library_path)
    # A MacPaint header is no container: the core says so in the reason.
    info, spilled = _guarded(ContainerInfo)
    handle = ctypes.c_void_p()
    header = b"\0\0\0\2" + bytes(508)
    status = _container_open(header, len(header), None, ctypes.byref(handle), info)
    _container_free(handle)
    if (
        status != E_NOT_CONTAINER
        or spilled()
        or not info.reason
        or json.loads(container_json(info))["reason"] != info.reason.decode()
    ):
        raise LibraryError(
            "the host core at %s does not fill PntgContainerInfo as this package lays it out" % library_path
        )


def identity_json(record, file=None):
    """The core's JSON line of a Record."""
    name = None if file is None else os.fsencode(file)
    need = _identity_json(record, name, None, 0)
    buf = ctypes.create_string_buffer(need + 1)
    _identity_json(record, name, buf, need + 1)
    return buf.value.decode("utf-8", "replace")


def container_json(info, file=None):
    """The core's JSON line of a ContainerInfo."""
    name = None if file is None else os.fsencode(file)
    need = _container_json(info, name, None, 0)
    buf = ctypes.create_string_buffer(need + 1)
    _container_json(info, name, buf, need + 1)
    return buf.value.decode("utf-8", "replace")


def member_json(record, file, member, volume):
    """The core's JSON line of a document in a container."""
    args = (None if file is None else os.fsencode(file), member.encode(), volume.encode())
    need = _member_json(record, *args, None, 0)
    buf = ctypes.create_string_buffer(need + 1)
    _member_json(record, *args, buf, need + 1)
    return buf.value.decode("utf-8", "replace")


def strerror(status):
    return _strerror(status).decode()


def identity_status(record):
    """What decode() returns for the document a Record describes, from the
    record alone: OK, E_NOT_MACPAINT, E_SIDECAR, E_DAMAGED, E_TOO_LARGE or
    E_CONTAINER."""
    return _identity_status(record)


def message(status, record=None):
    """The one line every host shows for status and the Record that came
    with it (or None): the status's name, then the core's reason."""
    need = _message(status, record, None, 0)
    buf = ctypes.create_string_buffer(need + 1)
    _message(status, record, buf, need + 1)
    return buf.value.decode("utf-8", "replace")


def container_name(container):
    return _container_name(container).decode()


def _name_arg(name):
    if name is None:
        return None
    return os.fsencode(name)


def identify(data, name=None, sidecar=None):
    """(status, Record) for the bytes of one document."""
    record = Record()
    status = _identify(data, len(data), _name_arg(name), sidecar, len(sidecar) if sidecar else 0, record)
    return status, record


# The filter is loaded once, on first use, and then serves every thread.
_host = None
_host_lock = threading.Lock()


class _Host:
    def __init__(self, handle):
        self.handle = handle
        self.filter_path = os.fsdecode(_host_filter_path(handle))
        self.filter_name = _host_filter_name(handle).decode("utf-8", "replace")
        self.file_id = _host_file_id(handle)

    def __del__(self, _free=_host_free):
        _free(self.handle)


def host():
    """The loaded filter; raises Error (E_FILTER) when it cannot be loaded."""
    global _host
    if _host is None:
        with _host_lock:
            if _host is None:
                handle = ctypes.c_void_p()
                why = ctypes.create_string_buffer(_WHY_SIZE)
                status = _host_load(None, ctypes.byref(handle), why, _WHY_SIZE)
                if status != OK:
                    raise error(status, why.value.decode("utf-8", "replace"))
                _host = _Host(handle)
    return _host


def decode(data, name=None, sidecar=None, flags=0):
    """(status, pixels, Record): pixels is a bytearray of IMAGE_BYTES, rows
    top to bottom, a set bit black; meaningful only when status is OK."""
    handle = host().handle
    pixels = bytearray(IMAGE_BYTES)
    image = (ctypes.c_char * IMAGE_BYTES).from_buffer(pixels)
    record = Record()
    status = _decode(
        handle,
        data,
        len(data),
        _name_arg(name),
        sidecar,
        len(sidecar) if sidecar else 0,
        flags,
        ctypes.addressof(image),
        None,
        None,
        record,
    )
    del image  # release the export so the bytearray may be resized or frozen
    return status, pixels, record


class Container:
    """An opened disk image, volume or archive.  The core reads the bytes in
    place, so they are kept here for as long as the handle lives."""

    def __init__(self, data, name=None):
        self.data = data  # bytes: never moved or changed while referenced
        self.info = ContainerInfo()
        handle = ctypes.c_void_p()
        self.status = _container_open(data, len(data), _name_arg(name), ctypes.byref(handle), self.info)
        self.handle = handle.value
        self.count = _container_count(self.handle) if self.handle else 0

    def document(self, index):
        """(path, volume, Record) of the document at index."""
        path = ctypes.create_string_buffer(PATH_MAX)
        volume = ctypes.create_string_buffer(VOLUME_NAME_MAX)
        record = Record()
        status = _container_document(self.handle, index, path, PATH_MAX, volume, VOLUME_NAME_MAX, record)
        if status != OK:
            raise error(status, record)
        return path.value.decode("utf-8", "replace"), volume.value.decode("utf-8", "replace"), record

    def decode(self, index, flags=0):
        """(status, pixels, Record), as decode() gives them, of the document at index."""
        handle = host().handle
        pixels = bytearray(IMAGE_BYTES)
        image = (ctypes.c_char * IMAGE_BYTES).from_buffer(pixels)
        record = Record()
        status = _container_decode(handle, self.handle, index, flags, ctypes.addressof(image), None, None, record)
        del image
        return status, pixels, record

    def close(self, _free=_container_free):
        if self.handle:
            _free(self.handle)
            self.handle = None
            self.count = 0

    def __del__(self):
        self.close()


def read_path(path):
    """(data, sidecar or None) of the file at path, read within the cap with
    its "._" sidecar; raises OSError (with errno) or Error, and ValueError
    for a path with a NUL in it, as open() does."""
    encoded = os.fsencode(path)
    if b"\0" in encoded:  # the core would read the name only up to it, as another file
        raise ValueError("embedded null byte")
    data = ctypes.c_void_p()
    size = _size()
    side = ctypes.c_void_p()
    side_size = _size()
    why = ctypes.create_string_buffer(_WHY_SIZE)
    status = _read_path(
        encoded, ctypes.byref(data), ctypes.byref(size), ctypes.byref(side), ctypes.byref(side_size), why,
        _WHY_SIZE,
    )
    err = ctypes.get_errno()
    try:
        reason = why.value.decode("utf-8", "replace")
        if status == E_IO:
            raise OSError(err, reason or os.strerror(err), os.fsdecode(path))
        if status != OK:
            raise error(status, reason)
        content = ctypes.string_at(data, size.value)
        sidecar = ctypes.string_at(side, side_size.value) if side.value else None
        return content, sidecar
    finally:
        _free(data)
        _free(side)


_check_layout()
