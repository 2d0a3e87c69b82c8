"""Writes a MacPaint data fork as AppleSingle or AppleDouble (version 2),
or takes the data fork out of a MacBinary file.

    wrap.py applesingle|appledouble DATA_FORK OUT [NAME]
    wrap.py fork DOC OUT     DOC's data fork: DOC itself, or the fork a
                             MacBinary header (PNTG at 65) gives the length of

The entries: the real name (ID 3), the Finder information (ID 9: file
type PNTG, creator MPNT) and the data fork (ID 1), in that order, the
entry table first.  AppleDouble normally leaves the data fork in a file of
its own; this one carries it, as some archivers write it, so that it is a
picture by itself.
"""
import struct
import sys

kind, fork_path, out_path = sys.argv[1:4]
if kind == "fork":
    with open(fork_path, "rb") as f:
        doc = f.read()
    if len(doc) >= 128 and doc[0] == 0 and doc[65:69] == b"PNTG":
        (length,) = struct.unpack(">I", doc[83:87])
        doc = doc[128 : 128 + length]
    with open(out_path, "wb") as f:
        f.write(doc)
    sys.exit(0)
name = (sys.argv[4] if len(sys.argv) > 4 else "picture").encode("mac_roman")
with open(fork_path, "rb") as f:
    fork = f.read()
magic = {"applesingle": 0x00051600, "appledouble": 0x00051607}[kind]
finder = b"PNTGMPNT" + bytes(24)
entries = [(3, name), (9, finder), (1, fork)]
offset = 26 + 12 * len(entries)
table, body = b"", b""
for entry_id, data in entries:
    table += struct.pack(">III", entry_id, offset + len(body), len(data))
    body += data
with open(out_path, "wb") as f:
    f.write(struct.pack(">II", magic, 0x00020000) + bytes(16) + struct.pack(">H", len(entries)) + table + body)
